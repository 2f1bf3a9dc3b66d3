// The overlay over the application list and the filter-disabled card's texts
// and button, as tables.
#include <gtest/gtest.h>

#include "app/ui/usage/overlay/OverlayChoice.h"

namespace kestovar::ui {
namespace {

using State = NEConnectionMonitor::State;

// An active lockdown gives limitReached whatever the connection does, but it counts only while
// globalFilter is true. With globalFilter false the session mode drops out and the connection
// alone decides: running gives none, stopped gives filterDisabled.
TEST(OverlayChoiceTest, LockdownWhileFilteringComesFirstThenALostConnection) {
    struct Case {
        const char* name;
        FilterMode session;
        bool globalFilter;
        State connection;
        OverlayKind expected;
    };
    // Only stopped, interrupted and invalidated count as a lost filter; idle and indeterminate
    // must show no card. The interrupted row has globalFilter false and still expects
    // filterDisabled, so the connection check must not depend on that switch.
    const Case cases[] = {
        {"lockdown hides an interrupted connection", FilterMode::lockdown, true, State::interrupted,
         OverlayKind::limitReached},
        {"lockdown while running", FilterMode::lockdown, true, State::running, OverlayKind::limitReached},
        {"lockdown with filtering off", FilterMode::lockdown, false, State::running, OverlayKind::none},
        {"lockdown with filtering off, stopped", FilterMode::lockdown, false, State::stopped,
         OverlayKind::filterDisabled},
        {"stopped", FilterMode::normal, true, State::stopped, OverlayKind::filterDisabled},
        {"interrupted", FilterMode::normal, false, State::interrupted, OverlayKind::filterDisabled},
        {"invalidated", FilterMode::passthrough, true, State::invalidated, OverlayKind::filterDisabled},
        {"idle", FilterMode::normal, true, State::idle, OverlayKind::none},
        {"indeterminate", FilterMode::normal, true, State::indeterminate, OverlayKind::none},
        {"running", FilterMode::normal, true, State::running, OverlayKind::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlayChoice(c.session, c.globalFilter, c.connection), c.expected) << c.name;
}

// The button's label and its action have to change together: only stopped pairs "Enable filter"
// with restartFilter, and the other five states pair "Quit" with quit.
TEST(OverlayChoiceTest, TheFilterDisabledCardOffersToEnableAStoppedFilterElseToQuit) {
    // Interrupted and invalidated share this title, so only the explanation tells a retry in
    // progress from a failed one.
    const std::string lost = "The filter connection has been lost";
    struct Case {
        State state;
        FilterDisabledContent expected;
    };
    // Indeterminate, idle and running bring up no filter-disabled card in the table above, yet the
    // function must still answer for them: empty texts with the Quit button.
    const Case cases[] = {
        {State::stopped,
         {"The filter has been disabled by an external action",
          "Re-enable the filter to allow Kestovar to control data usage again", "Enable filter",
          FilterDisabledAction::restartFilter}},
        {State::interrupted,
         {lost, "Trying to restart connection. If that fails, you need to restart Kestovar", "Quit",
          FilterDisabledAction::quit}},
        {State::invalidated,
         {lost, "A fatal error was encountered trying to reconnect. You need to restart Kestovar", "Quit",
          FilterDisabledAction::quit}},
        {State::indeterminate, {"", "", "Quit", FilterDisabledAction::quit}},
        {State::idle, {"", "", "Quit", FilterDisabledAction::quit}},
        {State::running, {"", "", "Quit", FilterDisabledAction::quit}},
    };
    // Each field is compared by itself, so a failure names the wrong field, and the printed number
    // is the state's enum value.
    for (const auto& c : cases) {
        const auto content = filterDisabledContent(c.state);
        EXPECT_EQ(content.title, c.expected.title) << static_cast<int>(c.state);
        EXPECT_EQ(content.explanation, c.expected.explanation) << static_cast<int>(c.state);
        EXPECT_EQ(content.buttonLabel, c.expected.buttonLabel) << static_cast<int>(c.state);
        EXPECT_EQ(content.action, c.expected.action) << static_cast<int>(c.state);
    }
}

}  // namespace
}  // namespace kestovar::ui
