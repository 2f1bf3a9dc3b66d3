// The search bar on its own, bound to plain published values: keystrokes, the
// clear button, Escape with and without interception, "Done", focus delays.
#include "app/ui/frame/host/SearchBar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// A window holding the bar that records the keys nobody inside it took.
class Window final : public QWidget {
public:
    void keyPressEvent(QKeyEvent* event) override { unhandled.push_back(event->key()); }
    std::vector<int> unhandled;
};

struct SearchBarFixture {
    explicit SearchBarFixture(bool keepVisible = false, bool interceptCommands = false) {
        auto* layout = new QVBoxLayout(&window);
        bar = new SearchBar(Binding<std::string>::to(text), Binding<bool>::to(visible), keepVisible, interceptCommands,
                            -8, 15, &window);
        layout->addWidget(bar);
        window.resize(320, 60);
        window.show();
        window.activateWindow();
        test::processAll();
    }
    bool fieldFocused() const { return bar->window()->focusWidget() == bar->field() && bar->field()->hasFocus(); }

    test::UiClock time;
    Published<std::string> text;
    Published<bool> visible{true};
    Window window;
    SearchBar* bar = nullptr;
};

// A screen reader names the field by what it is for, not only by its placeholder; "Done" looks like a button.
TEST(SearchBarTest, TheFieldIsNamedSearchAndDoneIsAButton) {
    SearchBarFixture f;
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(f.bar->field());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), "Search");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.bar->clearButton())->text(QAccessible::Name), "Clear");
    ASSERT_NE(f.bar->doneButton(), nullptr);
    EXPECT_FALSE(f.bar->doneButton()->isFlat());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.bar->doneButton())->role(), QAccessible::Button);
    // Room above the bar: it does not touch the edge of what holds it.
    EXPECT_GE(f.bar->field()->mapTo(&f.window, QPoint()).y(), 8);
}

TEST(SearchBarTest, TypingReachesTheBoundTextAtOnceAndTheClearButtonFollowsIt) {
    SearchBarFixture f;
    f.time.advance(0.5);
    std::vector<std::string> seen;
    Cancellable sink = f.text.publisher().sink([&](const std::string& t) { seen.push_back(t); });
    EXPECT_FALSE(f.bar->clearButton()->isVisible());
    QTest::keyClicks(f.bar->field(), "ab");
    EXPECT_EQ(seen, (std::vector<std::string>{"", "a", "ab"}));
    EXPECT_TRUE(f.bar->clearButton()->isVisible());

    QTest::mouseClick(f.bar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(f.text.get(), "");
    EXPECT_EQ(f.bar->field()->text(), "");
    EXPECT_FALSE(f.bar->clearButton()->isVisible());

    // Set from outside: the field shows it.
    f.text = "chrome";
    EXPECT_EQ(f.bar->field()->text(), "chrome");
    EXPECT_TRUE(f.bar->clearButton()->isVisible());
}

TEST(SearchBarTest, EscapeIsLeftToTheOwnerUnlessIntercepted) {
    for (bool intercept : {false, true}) {
        SearchBarFixture f(false, intercept);
        f.time.advance(0.5);
        ASSERT_TRUE(f.fieldFocused()) << intercept;
        QTest::keyClicks(f.bar->field(), "mail");
        QTest::keyClick(f.bar->field(), Qt::Key_Escape);
        test::processAll();
        if (intercept) {
            EXPECT_TRUE(f.window.unhandled.empty());
            EXPECT_EQ(f.text.get(), "");
            EXPECT_FALSE(f.bar->isResponder());
            EXPECT_FALSE(f.bar->field()->hasFocus());
        } else {
            EXPECT_EQ(f.window.unhandled, std::vector<int>{Qt::Key_Escape});
            EXPECT_EQ(f.text.get(), "mail");
            EXPECT_TRUE(f.bar->isResponder());
        }
        // Either way the bar's visibility is the owner's.
        EXPECT_TRUE(f.visible.get()) << intercept;
    }
}

TEST(SearchBarTest, DoneHidesTheBarAndEmptiesTheText) {
    SearchBarFixture f;
    f.text = "zoom";
    ASSERT_NE(f.bar->doneButton(), nullptr);
    QTest::mouseClick(f.bar->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(f.visible.get());
    EXPECT_EQ(f.text.get(), "");

    SearchBarFixture permanent(true, false);
    EXPECT_EQ(permanent.bar->doneButton(), nullptr);
}

TEST(SearchBarTest, TheFieldTakesFocusFourHundredMillisecondsAfterTheBarIsShown) {
    for (bool keepVisible : {false, true}) {
        SearchBarFixture f(keepVisible);
        f.time.advance(0.38);
        EXPECT_FALSE(f.bar->isResponder()) << keepVisible;
        EXPECT_FALSE(f.fieldFocused()) << keepVisible;
        f.time.advance(0.04);
        EXPECT_TRUE(f.bar->isResponder()) << keepVisible;
        EXPECT_TRUE(f.fieldFocused()) << keepVisible;

        // Removed: focus goes at once.
        f.bar->hide();
        EXPECT_FALSE(f.bar->isResponder()) << keepVisible;
        EXPECT_FALSE(f.bar->field()->hasFocus()) << keepVisible;
    }
}

// A delay of an earlier showing must not give focus early, nor while hidden.
TEST(SearchBarTest, AnEarlierShowingsDelayDoesNothing) {
    SearchBarFixture f;
    f.time.advance(0.2);
    f.bar->hide();
    f.time.advance(0.1);
    f.bar->show();
    f.time.advance(0.15);  // the first showing's delay has passed
    EXPECT_FALSE(f.bar->isResponder());
    f.time.advance(0.3);
    EXPECT_TRUE(f.bar->isResponder());
    EXPECT_TRUE(f.fieldFocused());
}

}  // namespace
}  // namespace kestovar::ui
