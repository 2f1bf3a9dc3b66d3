// The popover's content host: visibility told to both models before the content
// shows, Escape closing the search bar and then the popover, the search shortcut.
#include "app/ui/frame/host/MainHostViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTest>

#include "app/ui/frame/host/PlaceholderRootView.h"
#include "tests/app/ui/frame/host/FakeHostStatusModel.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Notes in the status model's log when the main view is shown.
class ShowRecorder final : public QObject {
public:
    // Holds the log by reference, so the log must outlive the recorder. Sharing the status model's
    // own log puts both kinds of entry in one sequence, which is what makes their order testable.
    explicit ShowRecorder(std::vector<std::string>& log) : log_(log) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) log_.push_back("content shown");
        // False passes the event on to the view, so recording does not alter the showing.
        return false;
    }

private:
    std::vector<std::string>& log_;
};

struct Fixture {
    Fixture() {
        closeSink = host.closeParentPublisher().sink([this](std::monostate) { ++closeRequests; });
        host.resize(320, 433);
    }
    // The cast is unchecked. It holds because this fixture gives the host no function for building
    // a main view, and the host then makes the placeholder.
    PlaceholderRootView& root() const { return *static_cast<PlaceholderRootView*>(host.mainView()); }
    void show() {
        host.show();
        // A widget only reports keyboard focus while its window is active, and the focus checks
        // below depend on that.
        host.activateWindow();
        test::processAll();
    }

    // Member order matters: status must exist before host, whose initializer reads it, and
    // closeSink comes last so that the subscription ends before the counter and the host it refers
    // to are destroyed.
    test::UiClock time;
    std::shared_ptr<test::FakeHostStatusModel> status = std::make_shared<test::FakeHostStatusModel>();
    MainHostViewController host{status};
    int closeRequests = 0;
    Cancellable closeSink;
};

TEST(MainHostViewControllerTest, BothModelsAreToldBeforeTheContentShowsAndWhenItGoes) {
    Fixture f;
    ShowRecorder recorder(f.status->log);
    f.host.mainView()->installEventFilter(&recorder);
    f.show();
    EXPECT_EQ(f.status->log, (std::vector<std::string>{"presented", "presentation presented", "content shown"}));
    // Cleared between phases so that each comparison covers one showing or hiding in full; the
    // second showing must produce the same three entries as the first.
    f.status->log.clear();
    f.host.hide();
    EXPECT_EQ(f.status->log, (std::vector<std::string>{"not presented", "presentation not presented"}));
    f.status->log.clear();
    f.show();
    EXPECT_EQ(f.status->log, (std::vector<std::string>{"presented", "presentation presented", "content shown"}));
}

TEST(MainHostViewControllerTest, EscapeHidesTheSearchBarThenAsksToClose) {
    Fixture f;
    f.show();
    f.status->displayed = true;
    EXPECT_TRUE(f.root().searchBar()->isVisible());
    // The field takes focus only 0.4 seconds after the bar appears, so the clock has to pass that
    // delay first.
    f.time.advance(0.5);
    ASSERT_TRUE(f.root().searchBar()->field()->hasFocus());

    // From the focused field the key reaches the host: only the search bar closes.
    QTest::keyClick(f.root().searchBar()->field(), Qt::Key_Escape);
    EXPECT_FALSE(f.status->displayed.get());
    EXPECT_FALSE(f.root().searchBar()->isVisible());
    EXPECT_EQ(f.closeRequests, 0);
    EXPECT_TRUE(f.host.isVisible());

    // The next Escape goes wherever focus went when the field was hidden.
    QWidget* focused = QApplication::focusWidget();
    // focusWidget() is null when nothing has focus; the key then goes straight to the host.
    QTest::keyClick(focused ? focused : &f.host, Qt::Key_Escape);
    EXPECT_EQ(f.closeRequests, 1);
    // The host only publishes a request and nothing here hides it, so a further Escape counts as
    // another request.
    QTest::keyClick(&f.host, Qt::Key_Escape);
    EXPECT_EQ(f.closeRequests, 2);
}

TEST(MainHostViewControllerTest, ControlFOpensTheSearchBarOnce) {
    Fixture f;
    f.show();
    QTest::keyClick(&f.host, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(f.status->displayed.get());
    EXPECT_TRUE(f.root().searchBar()->isVisible());
    f.time.advance(0.5);
    EXPECT_TRUE(f.root().searchBar()->field()->hasFocus());

    // Again, with the field focused: consumed, nothing else changes, no "f" typed.
    std::vector<bool> displayed;
    // The sink receives the current value on subscribing, so a list of just one true means that
    // the second shortcut published no change.
    Cancellable sink = f.status->displayed.publisher().sink([&](bool d) { displayed.push_back(d); });
    QTest::keyClick(f.root().searchBar()->field(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(displayed, std::vector<bool>{true});
    EXPECT_EQ(f.status->text.get(), "");
    EXPECT_EQ(f.closeRequests, 0);
}

TEST(MainHostViewControllerTest, OtherKeysAreNotTheSearchShortcut) {
    Fixture f;
    f.show();
    QTest::keyClick(&f.host, Qt::Key_F);
    QTest::keyClick(&f.host, Qt::Key_G, Qt::ControlModifier);
    // The three keys each miss part of the shortcut: F comes without command, G is the wrong
    // letter, and Alt must not count as command.
    QTest::keyClick(&f.host, Qt::Key_F, Qt::AltModifier);
    EXPECT_FALSE(f.status->displayed.get());
    // The model saw each of them (and the modifier keys pressed on the way).
    std::vector<std::string> offered;
    for (const KeyPress& key : f.status->keys)
        if (!key.charactersIgnoringModifiers.empty()) offered.push_back(key.charactersIgnoringModifiers);
    EXPECT_EQ(offered, (std::vector<std::string>{"f", "g", "f"}));
    EXPECT_EQ(f.closeRequests, 0);
}

// Control becomes the command flag, and Shift shows both as a flag and in the letter: Ctrl+Shift+F
// gives "F", Ctrl+F gives "f". Escape and the arrow keys have no characters, so the text is empty
// while the flags are still set.
TEST(MainHostViewControllerTest, KeysAreTranslatedForTheShortcutHandling) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::string characters;
        bool command;
        bool shift;
    };
    const std::vector<Case> cases = {
        {Qt::Key_F, Qt::ControlModifier, "f", true, false},
        {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "F", true, true},
        {Qt::Key_F, Qt::NoModifier, "f", false, false},
        {Qt::Key_G, Qt::ControlModifier, "g", true, false},
        {Qt::Key_1, Qt::ControlModifier, "1", true, false},
        {Qt::Key_Escape, Qt::NoModifier, "", false, false},
        {Qt::Key_Left, Qt::ControlModifier, "", true, false},
    };
    for (const Case& c : cases) {
        // The event is built without text, so the expected characters can only come from the key
        // code and the modifiers.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const KeyPress key = MainHostViewController::keyPressOf(event);
        EXPECT_EQ(key.charactersIgnoringModifiers, c.characters) << c.key;
        EXPECT_EQ(key.command, c.command) << c.key;
        EXPECT_EQ(key.shift, c.shift) << c.key;
    }
}

// Hiding and showing again must leave a depth of 1, not stack a second root on the first.
TEST(MainHostViewControllerTest, EachShowingStartsTheNavigationFromOneRoot) {
    Fixture f;
    f.show();
    EXPECT_EQ(f.host.mainViewNavModel()->stackDepth.get(), 1);
    EXPECT_EQ(f.host.mainViewNavModel()->currentPage.get(), "RootLevelView");
    f.host.hide();
    f.show();
    EXPECT_EQ(f.host.mainViewNavModel()->stackDepth.get(), 1);
}

// The desktop's reduce-motion setting reaches whatever main view the host builds,
// through its environment, and the placeholder's container when it builds none.
TEST(MainHostViewControllerTest, TheReduceMotionSettingReachesTheMainView) {
    test::UiClock time;
    // Declared before both hosts so that it outlives them, and used by both in turn: the first
    // part leaves it at false, which is where the second one starts.
    CurrentValueSubject<bool> reduceMotion{true};
    auto status = std::make_shared<test::FakeHostStatusModel>();
    {
        MainHostViewController placeholderHost(status, nullptr, nullptr, reduceMotion);
        auto& root = *static_cast<PlaceholderRootView*>(placeholderHost.mainView());
        EXPECT_TRUE(root.container()->reduceMotion());
        reduceMotion.send(false);
        EXPECT_FALSE(root.container()->reduceMotion());
    }
    std::vector<bool> seen;
    Cancellable seenByView;
    MainHostViewController host(
        status,
        [&](const HostEnvironment& environment) -> QWidget* {
            seenByView = environment.reduceMotion.sink([&](bool reduce) { seen.push_back(reduce); });
            return new QWidget;
        },
        nullptr, reduceMotion);
    reduceMotion.send(true);
    // The false is the current value delivered when the factory subscribed during construction;
    // the true is the one sent afterwards.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // seenByView is declared before host and would be destroyed after it, so the subscription is
    // ended here while the host still exists.
    seenByView.cancel();
}

}  // namespace
}  // namespace kestovar::ui
