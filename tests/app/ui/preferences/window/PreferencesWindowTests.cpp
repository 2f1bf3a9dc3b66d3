// The window: the pane switch and the close wait for the shown pane's answer,
// one close path frees the window with its panes, the window takes the shown
// pane's size, and the keyboard reaches the toolbar.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/preferences/window/AdvancedPreferencesPane.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "tests/app/ui/preferences/window/RecordingPane.h"
#include "tests/app/ui/support/AccessibleActions.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar::ui::test {
namespace {

// Three recording panes share one journal, so a test can compare the order of events across panes.
// The tests act on the window, by call, click or key, then read the journal, the panes' counters
// and the window's state.
class PreferencesWindowTest : public ::testing::Test {
protected:
    // Also called from within a test to build a new window after a completed close. The three
    // sizes differ so that a change of pane shows in the window's size, and the journal is emptied
    // last so that the first pane's appearance does not count in a test.
    void SetUp() override {
        general = new RecordingPane(QStringLiteral("GeneralPreferences"), &journal, {420, 220});
        profiles = new RecordingPane(QStringLiteral("ProfilesPreferences"), &journal, {600, 400});
        advanced = new RecordingPane(QStringLiteral("AdvancedPreferences"), &journal, {300, 120});
        window = new PreferencesWindow({general, profiles, advanced}, QStringLiteral("Title"), std::nullopt);
        window->show();
        processAll();
        journal.clear();
    }
    // A test may already have closed the window; the pointer is null then and the delete does
    // nothing. The panes belong to the window and are not deleted here.
    void TearDown() override {
        delete window.data();
        processAll();
    }
    // Matches a whole line, identifier and event together, such as "GeneralPreferences freed".
    bool contains(const std::string& line) const {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
    // Key tests need this first: QApplication::focusWidget() answers for the active window, so
    // without it the focus checks would find nothing.
    void activate() {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        processAll();
    }

    // The panes keep its address and write to it even from their destructors, so it has to outlive
    // the window.
    std::vector<std::string> journal;
    // Borrowed from the window: these three dangle once it is freed, so after a close the tests
    // ask the journal rather than the panes.
    RecordingPane* general = nullptr;
    RecordingPane* profiles = nullptr;
    RecordingPane* advanced = nullptr;
    // Turns null when the window is destroyed, which is how a test tells a freed window from a
    // hidden one.
    QPointer<PreferencesWindow> window;
};

TEST_F(PreferencesWindowTest, AScreenReaderHearsAWindowNamedByItsTitle) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(window.data());
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Window);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Title"));
}

TEST_F(PreferencesWindowTest, WithoutAnIdentifierTheFirstPaneShows) {
    EXPECT_EQ(window->currentPane(), general);
    EXPECT_TRUE(window->toolbarButton(QStringLiteral("GeneralPreferences"))->isChecked());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Title"));
}

TEST_F(PreferencesWindowTest, ASwitchAsksTheShownPaneThenTellsBoth) {
    ASSERT_TRUE(window->selectPane(QStringLiteral("ProfilesPreferences")));
    EXPECT_EQ(window->currentPane(), profiles);
    // Comparing the whole list fixes the order (question, new pane told, old pane told) and also
    // fails on any extra event.
    EXPECT_EQ(journal, (std::vector<std::string>{"GeneralPreferences commit?", "ProfilesPreferences willAppear",
                                                 "GeneralPreferences didDisappear"}));
    EXPECT_TRUE(window->toolbarButton(QStringLiteral("ProfilesPreferences"))->isChecked());
    EXPECT_FALSE(window->toolbarButton(QStringLiteral("GeneralPreferences"))->isChecked());
}

TEST_F(PreferencesWindowTest, ARefusedCommitHoldsTheSwitchAndItsButton) {
    general->mayLeave = false;
    // A click marks a checkable button by itself, so the refusal has to put the marks back as well
    // as hold the pane.
    window->toolbarButton(QStringLiteral("AdvancedPreferences"))->click();
    EXPECT_EQ(general->commitQuestions, 1);
    EXPECT_EQ(window->currentPane(), general);
    EXPECT_TRUE(window->toolbarButton(QStringLiteral("GeneralPreferences"))->isChecked());
    EXPECT_FALSE(window->toolbarButton(QStringLiteral("AdvancedPreferences"))->isChecked());
    EXPECT_FALSE(contains("AdvancedPreferences willAppear"));
}

TEST_F(PreferencesWindowTest, ALaterAnswerDecidesTheSwitchAndNothingElseStartsMeanwhile) {
    general->answerLater = true;
    // True here means that the request was taken, not that the pane has changed: the shown pane is
    // still the old one until the answer comes.
    ASSERT_TRUE(window->selectPane(QStringLiteral("ProfilesPreferences")));
    EXPECT_EQ(window->currentPane(), general);
    // While the pane asks its user, another request is not taken.
    EXPECT_FALSE(window->selectPane(QStringLiteral("AdvancedPreferences")));
    // A close during the open question is dropped: it asks nothing, so the count stays at 1, and
    // it is not kept for later, so the window is still visible after the answer.
    window->close();
    EXPECT_EQ(general->commitQuestions, 1);
    ASSERT_TRUE(general->pendingAnswer);
    general->pendingAnswer(true);
    EXPECT_EQ(window->currentPane(), profiles);
    EXPECT_TRUE(window->isVisible());
}

// A screen reader's Toggle (the one action a pane button offers) flips it without a click: it shows that pane,
// as a click does, with only its button marked; the shown pane's own button keeps it shown.
TEST_F(PreferencesWindowTest, EachPaneButtonShowsItsPaneThroughAScreenReadersActionAsThroughAClick) {
    // Both ways run through the same order and the same checks; the name goes into the trace of a
    // failure.
    const struct {
        const char* way;
        std::function<void(QToolButton*)> choose;
    } ways[] = {
        {"click", [](QToolButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        {"screen reader's Toggle",
         [](QToolButton* button) {
             // ASSERT_TRUE leaves only this lambda, not the test, so the checks after the call
             // still run when the action fails.
             ASSERT_TRUE(doAccessibleAction(button, QAccessibleActionInterface::toggleAction()))
                 << accessibleActions(button).join(u' ').toStdString();
         }},
    };
    // ProfilesPreferences comes twice to press the shown pane's own button. The list ends on
    // GeneralPreferences, where the fixture starts, so the second way begins from the same state
    // as the first.
    const QString order[] = {QStringLiteral("AdvancedPreferences"), QStringLiteral("ProfilesPreferences"),
                             QStringLiteral("ProfilesPreferences"), QStringLiteral("GeneralPreferences")};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        for (const QString& identifier : order) {
            SCOPED_TRACE(identifier.toStdString());
            way.choose(window->toolbarButton(identifier));
            // Polls with the event loop running instead of reading once, so a switch that comes
            // after the action has returned is also accepted.
            EXPECT_TRUE(::kestovar::testing::eventually([&] {
                processAll();
                return window->currentPane() && window->currentPane()->identifier() == identifier;
            }));
            // Checks all three buttons, so a mark left behind on the former pane fails as well as
            // one missing on the new pane.
            for (const QString& other : {QStringLiteral("GeneralPreferences"), QStringLiteral("ProfilesPreferences"),
                                         QStringLiteral("AdvancedPreferences")})
                EXPECT_EQ(window->toolbarButton(other)->isChecked(), other == identifier) << other.toStdString();
            // The pane the window reports and the one the stack really shows have to be the same.
            EXPECT_EQ(window->findChild<QStackedWidget*>()->currentWidget(), window->currentPane());
        }
    }
}

TEST_F(PreferencesWindowTest, AnUnknownIdentifierChangesNothing) {
    EXPECT_FALSE(window->selectPane(QStringLiteral("NoSuchPane")));
    EXPECT_EQ(window->currentPane(), general);
    // The identifier is looked up before the shown pane is asked, so a bad one never troubles the
    // user with a question.
    EXPECT_EQ(general->commitQuestions, 0);
}

TEST_F(PreferencesWindowTest, ARefusedCloseKeepsTheWindowAndItsPanes) {
    general->mayLeave = false;
    window->close();
    processAll();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(general->commitQuestions, 1);
    // The line comes from the pane's destructor, so its absence shows the pane is still alive.
    EXPECT_FALSE(contains("GeneralPreferences freed"));
}

TEST_F(PreferencesWindowTest, ACompletedCloseFreesTheWindowWithEveryPane) {
    general->answerLater = true;
    window->close();
    processAll();
    // Until the pane answers, the close is only pending and the window has to stay.
    ASSERT_FALSE(window.isNull());
    general->pendingAnswer(true);
    processAll();
    EXPECT_TRUE(window.isNull());
    // The pane pointers dangle by now; the journal outlives them and holds the destructors' lines.
    for (const char* freed : {"GeneralPreferences freed", "ProfilesPreferences freed", "AdvancedPreferences freed"})
        EXPECT_TRUE(contains(freed)) << freed;
    EXPECT_TRUE(contains("GeneralPreferences didDisappear"));
}

// One way for the shown pane to answer: answerLater sets when, mayLeave sets what.
struct QuitCloseCase {
    const char* name;
    bool answerLater;
    bool mayLeave;
};

TEST_F(PreferencesWindowTest, AClosingForTheQuitAsksTheShownPaneAndReportsTheOutcome) {
    const QuitCloseCase cases[] = {{"at once, let go", false, true},
                                   {"at once, held", false, false},
                                   {"later, let go", true, true},
                                   {"later, held", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that let go has freed the window, so the second and fourth cases build a new one;
        // the third goes on with the window that the second one held. That is why the journal and
        // both answers are set anew each time.
        if (window.isNull()) SetUp();
        journal.clear();
        general->answerLater = c.answerLater;
        general->mayLeave = c.mayLeave;
        std::vector<bool> outcomes;
        // The outcomes are collected in a list rather than a flag, so a callback that runs twice
        // fails the comparison below.
        window->closeAsking([&](bool closed) { outcomes.push_back(closed); });
        if (c.answerLater) {
            EXPECT_TRUE(outcomes.empty()) << "the outcome waits for the pane";
            // With answerLater the pane has only stored the callback; this call gives the answer
            // by hand.
            general->pendingAnswer(c.mayLeave);
        }
        processAll();
        EXPECT_EQ(outcomes, std::vector<bool>{c.mayLeave});
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "GeneralPreferences commit?"), 1)
            << "asked once, as by a close";
        EXPECT_EQ(window.isNull(), c.mayLeave);
        EXPECT_EQ(contains("GeneralPreferences didDisappear"), c.mayLeave);
    }
}

TEST_F(PreferencesWindowTest, AClosingForTheQuitWhileAnotherQuestionIsOpenIsHeld) {
    general->answerLater = true;
    window->close();
    processAll();
    std::vector<bool> outcomes;
    window->closeAsking([&](bool closed) { outcomes.push_back(closed); });
    // Reported without waiting for events: the second request gets false at once and is not
    // queued, and the pane is not asked again.
    EXPECT_EQ(outcomes, std::vector<bool>{false}) << "the open question is answered first";
    EXPECT_EQ(general->commitQuestions, 1);
    // The first close is still in force, so its answer frees the window although the later request
    // was told false.
    general->pendingAnswer(true);
    processAll();
    EXPECT_TRUE(window.isNull());
}

TEST_F(PreferencesWindowTest, ClosingWithoutAskingHidesTheShownPaneWithoutAQuestion) {
    // A question would be refused, so the window can only go if none is asked.
    general->mayLeave = false;
    window->closeWithoutAsking();
    processAll();
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(contains("GeneralPreferences commit?"));
    EXPECT_TRUE(contains("GeneralPreferences didDisappear"));
    EXPECT_TRUE(contains("GeneralPreferences freed"));
}

TEST_F(PreferencesWindowTest, CtrlWClosesThroughTheSameQuestion) {
    activate();
    general->mayLeave = false;
    // The first press is refused and the second let go on the same window, which also shows that a
    // refusal leaves the shortcut working.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    processAll();
    EXPECT_EQ(general->commitQuestions, 1);
    ASSERT_FALSE(window.isNull());
    general->mayLeave = true;
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    processAll();
    EXPECT_TRUE(window.isNull());
}

// Digits count from 1 in the order the panes were given: 3 is advanced, 2 is profiles. The panes
// answer at once, so the result can be read straight after the key.
TEST_F(PreferencesWindowTest, CtrlDigitSelectsThePaneOfThatPlace) {
    activate();
    QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(window->currentPane(), advanced);
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(window->currentPane(), profiles);
}

TEST_F(PreferencesWindowTest, TheToolbarButtonsComeFirstInTheTabOrder) {
    activate();
    QToolButton* first = window->toolbarButton(QStringLiteral("GeneralPreferences"));
    // Starts on the first button by hand; each Tab then goes to whichever widget has the focus, as
    // from a real keyboard.
    first->setFocus(Qt::TabFocusReason);
    processAll();
    ASSERT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->toolbarButton(QStringLiteral("ProfilesPreferences")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->toolbarButton(QStringLiteral("AdvancedPreferences")));
    // Space on a focused button selects its pane.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(window->currentPane(), advanced);
}

// The window opens on B, so the tab order has to skip firstField, which lies in the hidden pane A.
// After the switch to A the same Tab from the last button lands in firstField instead.
TEST(PreferencesWindowKeyboard, TabGoesFromTheToolbarIntoTheShownPaneAndBack) {
    std::vector<std::string> journal;
    auto* first = new RecordingPane(QStringLiteral("A"), &journal);
    auto* second = new RecordingPane(QStringLiteral("B"), &journal);
    auto* firstField = new QLineEdit(first);
    auto* secondField = new QLineEdit(second);
    QPointer<PreferencesWindow> window = new PreferencesWindow({first, second}, QStringLiteral("T"), QStringLiteral("B"));
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    processAll();
    // B is the last toolbar button, so the next Tab leaves the toolbar.
    window->toolbarButton(QStringLiteral("B"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), secondField);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The shown pane has one field, so the second Tab goes round to the first toolbar button.
    EXPECT_EQ(QApplication::focusWidget(), window->toolbarButton(QStringLiteral("A")));
    window->selectPane(QStringLiteral("A"));
    window->toolbarButton(QStringLiteral("B"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), firstField);
    delete window.data();
}

// Ctrl+digit takes the keyboard into the chosen pane, from the toolbar as from the other pane's field,
// also when that pane answers its question later, and onto a pane without controls itself.
TEST(PreferencesWindowKeyboard, CtrlDigitTakesTheKeyboardIntoTheChosenPane) {
    // Where the keyboard starts, when the left pane answers, and whether the chosen pane has a
    // field to receive it.
    struct Case {
        const char* name;
        bool startOnTheToolbar;
        bool answerLater;
        bool targetHasAField;
    };
    const Case cases[] = {
        {"from the toolbar", true, false, true},
        {"from the other pane's field", false, false, true},
        {"after a later answer", true, true, true},
        {"onto a pane without controls", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the window and deleted after it, because the panes still note their
        // end in it.
        std::vector<std::string> journal;
        auto* first = new RecordingPane(QStringLiteral("A"), &journal);
        auto* second = new RecordingPane(QStringLiteral("B"), &journal);
        auto* firstField = new QLineEdit(first);
        QLineEdit* secondField = c.targetHasAField ? new QLineEdit(second) : nullptr;
        first->answerLater = c.answerLater;
        QPointer<PreferencesWindow> window = new PreferencesWindow({first, second}, QStringLiteral("T"), QStringLiteral("A"));
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        processAll();
        // The cast gives both branches one type; a button pointer and a line edit pointer have no
        // common type that the conditional could find.
        QWidget* start = c.startOnTheToolbar ? static_cast<QWidget*>(window->toolbarButton(QStringLiteral("A"))) : firstField;
        start->setFocus(Qt::TabFocusReason);
        processAll();
        ASSERT_EQ(QApplication::focusWidget(), start);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
        // The key has only opened the question here; the switch, and the keyboard with it, follow
        // the answer.
        if (c.answerLater) {
            ASSERT_TRUE(first->pendingAnswer);
            first->pendingAnswer(true);
        }
        processAll();
        EXPECT_EQ(window->currentPane(), second);
        // Without a field, the pane itself has to take the focus.
        QWidget* expected = secondField ? static_cast<QWidget*>(secondField) : second;
        EXPECT_EQ(QApplication::focusWidget(), expected);
        // The shown pane's own digit from the toolbar also goes into it.
        window->toolbarButton(QStringLiteral("A"))->setFocus(Qt::TabFocusReason);
        // B is already shown, so no switch takes place and only the keyboard moves.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
        processAll();
        EXPECT_EQ(QApplication::focusWidget(), expected);
        delete window.data();
    }
}

// A pane's control that goes out of use with the keyboard on it (a button busy after its press) leaves the
// keyboard in the pane: on the toolbar it would frame another pane's button as if that pane were chosen.
TEST(PreferencesWindowKeyboard, AControlGoingOutOfUseKeepsTheKeyboardInTheShownPane) {
    // The button sits in the pane either alone or after a field that can take the keyboard over.
    struct Case {
        const char* name;
        bool fieldBeforeTheButton;
    };
    const Case cases[] = {{"alone", false}, {"after a field", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> journal;
        auto* first = new RecordingPane(QStringLiteral("A"), &journal);
        auto* second = new RecordingPane(QStringLiteral("B"), &journal);
        QLineEdit* field = c.fieldBeforeTheButton ? new QLineEdit(second) : nullptr;
        auto* apply = new QPushButton(QStringLiteral("Apply"), second);
        // Moved down so that it does not cover the field, which lies at the pane's origin.
        apply->move(0, 40);
        QPointer<PreferencesWindow> window =
            new PreferencesWindow({first, second}, QStringLiteral("T"), QStringLiteral("B"));
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        processAll();
        apply->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(window->focusWidget(), apply);
        // Qt passes the focus of a widget being disabled to the next one in the tab order. The
        // button is the last in its pane, so that would be toolbar button A.
        apply->setEnabled(false);
        processAll();
        QWidget* now = window->focusWidget();
        EXPECT_NE(now, window->toolbarButton(QStringLiteral("A")));
        EXPECT_NE(now, window->toolbarButton(QStringLiteral("B")));
        if (field) {
            // The search for a new place stays within the pane and wraps from the button to the
            // field.
            EXPECT_EQ(now, field) << "the next control of the pane, round from its start";
        } else {
            EXPECT_EQ(now, second);
        }
        // The user's own Tab still reaches the toolbar.
        QTest::keyClick(window, Qt::Key_Tab);
        // From the field the disabled button is skipped, and from the bare pane there is nothing
        // else to visit, so one Tab reaches the toolbar in both cases.
        EXPECT_EQ(QApplication::focusWidget(), window->toolbarButton(QStringLiteral("A")));
        delete window.data();
    }
}

TEST_F(PreferencesWindowTest, TheWindowTakesTheShownPanesSize) {
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("PreferencesStack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->size(), QSize(420, 220));
    // The part of the window outside the stack, taken while the 220 high pane is shown. It has to
    // stay the same, so the 400 high pane gives 400 + chrome and the 120 high one 120 + chrome:
    // the window shrinks as well as grows.
    const int chrome = window->height() - 220;
    window->selectPane(QStringLiteral("ProfilesPreferences"));
    processAll();
    EXPECT_EQ(stack->size(), QSize(600, 400));
    EXPECT_EQ(window->height(), 400 + chrome);
    window->selectPane(QStringLiteral("AdvancedPreferences"));
    processAll();
    EXPECT_EQ(stack->size(), QSize(300, 120));
    EXPECT_EQ(window->height(), 120 + chrome);
}

TEST_F(PreferencesWindowTest, TheToolbarNamesEachPaneForScreenReaders) {
    for (RecordingPane* pane : {general, profiles, advanced}) {
        QToolButton* button = window->toolbarButton(pane->identifier());
        ASSERT_NE(button, nullptr);
        // RecordingPane makes its label from the identifier plus " label", so a button named by
        // the identifier would fail.
        EXPECT_EQ(button->accessibleName(), pane->toolbarLabel());
        EXPECT_EQ(button->text(), pane->toolbarLabel());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
}

// The window is never shown here, so the one journal line comes from its construction. The first
// pane in the list gets no event, so it was not shown briefly before B.
TEST(PreferencesWindowStart, ASelectedIdentifierShowsThatPaneFirst) {
    std::vector<std::string> journal;
    auto* first = new RecordingPane(QStringLiteral("A"), &journal);
    auto* second = new RecordingPane(QStringLiteral("B"), &journal);
    QPointer<PreferencesWindow> window = new PreferencesWindow({first, second}, QStringLiteral("T"), QStringLiteral("B"));
    EXPECT_EQ(window->currentPane(), second);
    EXPECT_EQ(journal, (std::vector<std::string>{"B willAppear"}));
    delete window.data();
}

// The names expected of a pane, as plain strings that GetParam hands to the test.
struct FixedPaneCase {
    const char* identifier;
    const char* label;
    const char* anchor;
};

class FixedPaneTest : public ::testing::TestWithParam<FixedPaneCase> {};

TEST_P(FixedPaneTest, NamesItselfAndItsHelpButtonOpensItsAnchor) {
    const FixedPaneCase& expected = GetParam();
    std::vector<std::string> opened;
    auto openHelp = [&opened](const std::string& anchor) { opened.push_back(anchor); };
    // Built on its own, without a window. The callback notes each anchor it is given in opened,
    // which therefore has to live as long as the pane.
    auto pane = std::make_unique<AdvancedPreferencesPane>(openHelp);
    EXPECT_EQ(pane->identifier(), QString::fromUtf8(expected.identifier));
    EXPECT_EQ(pane->toolbarLabel(), QString::fromUtf8(expected.label));
    EXPECT_EQ(pane->helpAnchor(), QString::fromUtf8(expected.anchor));
    EXPECT_FALSE(pane->toolbarImage().isNull());
    // Equal minimum and maximum mean a fixed size, which the window needs to fit itself to the
    // pane.
    EXPECT_EQ(pane->minimumSize(), pane->maximumSize());
    auto* help = pane->findChild<HelpButton*>();
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->accessibleName().isEmpty());
    help->click();
    // Exactly one call with the anchor: a button wired twice would leave two entries.
    EXPECT_EQ(opened, (std::vector<std::string>{expected.anchor}));
}

INSTANTIATE_TEST_SUITE_P(Panes, FixedPaneTest,
                         ::testing::Values(FixedPaneCase{"AdvancedPreferences", "Advanced", "AdvancedPreferences"}));

}  // namespace
}  // namespace kestovar::ui::test
