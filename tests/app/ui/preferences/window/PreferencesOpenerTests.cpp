// The opener: one window, built (and the popup's states saved) only when none
// exists, the profile preselected only on the Profiles pane, "SettingsUsedOnce"
// noted on every request, and a closed window built anew.
#include <gtest/gtest.h>

#include <QPointer>
#include <algorithm>

#include "app/ui/preferences/window/PreferencesOpener.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/preferences/window/RecordingPane.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Runs a PreferencesOpener against a real PreferencesWindow filled with recording panes. The
// opener gets two callbacks from the fixture, one that builds the panes and one that saves; each
// raises its own counter. The save callback and the panes write to one shared journal, so a test
// can compare the order of steps across both. The pane pointers belong to the latest build and are
// good only while its window exists; after a close, tests rely on the journal, the counters and
// the opener's own answers.
class PreferencesOpenerTest : public ::testing::Test {
protected:
    std::vector<PreferencePane*> makePanes() {
        // A second build overwrites the three pointers below, so a test that reopens the window
        // reads the new panes and not the freed ones.
        ++builds;
        general = new RecordingPane(QStringLiteral("GeneralPreferences"), &journal);
        profiles = new RecordingPane(QStringLiteral("ProfilesPreferences"), &journal);
        privacy = new RecordingPane(QStringLiteral("PrivacyPreferences"), &journal);
        return {general, profiles, privacy};
    }
    // Null both when there is no window and when the opener's widget is of another type.
    PreferencesWindow* window() const { return qobject_cast<PreferencesWindow*>(opener.window()); }
    // The assertion ends only this helper, not the calling test. Events are processed before
    // returning so that callers see the outcome of the close, be it a freed window or one that
    // stayed.
    void closeWindow() {
        ASSERT_NE(opener.window(), nullptr);
        opener.window()->close();
        processAll();
    }

    std::vector<std::string> journal;
    int builds = 0;
    int saves = 0;
    RecordingPane* general = nullptr;
    RecordingPane* profiles = nullptr;
    RecordingPane* privacy = nullptr;
    // Declared last and so destroyed first: its callbacks capture this and use the journal,
    // counters and pointers above, which must outlive it.
    PreferencesOpener opener{[this] { return makePanes(); },
                             [this] {
                                 ++saves;
                                 journal.push_back("save states");
                             }};
};

TEST_F(PreferencesOpenerTest, TheProfilesPaneWithAnIdOpensOnItWithThatProfile) {
    opener.showPreferences(std::string("ProfilesPreferences"), 7);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->currentPane(), profiles);
    EXPECT_EQ(profiles->preselected, (std::vector<std::int64_t>{7}));
    // The states are saved before the panes exist, the profile handed over before the pane appears.
    EXPECT_EQ(journal, (std::vector<std::string>{"save states", "ProfilesPreferences preselect 7",
                                                 "ProfilesPreferences willAppear"}));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Kestovar Preferences"));
}

// One request and its expected result: pane and profileId go to the opener as they are, with
// nullopt for a part left out; shownPane and preselects are what must follow.
struct PreselectCase {
    const char* name;
    std::optional<std::string> pane;
    std::optional<std::int64_t> profileId;
    const char* shownPane;
    bool preselects;
};

// Each case gets a fresh fixture, so its request always meets an opener without a window.
class OpenerPreselectTest : public PreferencesOpenerTest, public ::testing::WithParamInterface<PreselectCase> {};

TEST_P(OpenerPreselectTest, OnlyTheProfilesPaneTakesAProfile) {
    const PreselectCase& c = GetParam();
    opener.showPreferences(c.pane, c.profileId);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->currentPane()->identifier(), QString::fromUtf8(c.shownPane));
    for (RecordingPane* pane : {general, privacy}) {
        EXPECT_TRUE(pane->preselected.empty());
    }
    // Both halves of the request must fit: ProfilesWithId gives one entry, while
    // "profilespreferences" with id 3 falls back to the general pane and gives none, as
    // identifiers are matched with case.
    EXPECT_EQ(profiles->preselected.size(), c.preselects ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OpenerPreselectTest,
    ::testing::Values(PreselectCase{"ProfilesWithId", std::string("ProfilesPreferences"), 3, "ProfilesPreferences", true},
                      PreselectCase{"ProfilesWithoutId", std::string("ProfilesPreferences"), std::nullopt,
                                    "ProfilesPreferences", false},
                      PreselectCase{"PrivacyWithId", std::string("PrivacyPreferences"), 3, "PrivacyPreferences", false},
                      PreselectCase{"NoPaneWithId", std::nullopt, 3, "GeneralPreferences", false},
                      PreselectCase{"UnknownPaneWithId", std::string("Nonsense"), 3, "GeneralPreferences", false},
                      PreselectCase{"CaseDiffersWithId", std::string("profilespreferences"), 3, "GeneralPreferences",
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesOpenerTest, AnOpenWindowIsReusedOnItsPaneWithoutSavingOrPreselecting) {
    opener.showPreferences(std::nullopt, std::nullopt);
    QWidget* first = opener.window();
    ASSERT_NE(first, nullptr);
    // Both arguments are dropped here: the window stays on the general pane and id 9 reaches no
    // pane.
    opener.showPreferences(std::string("ProfilesPreferences"), 9);
    EXPECT_EQ(opener.window(), first);
    EXPECT_EQ(window()->currentPane(), general);
    EXPECT_TRUE(profiles->preselected.empty());
    EXPECT_EQ(builds, 1);
    // Saving again would write the popup's states over edits in the open window.
    EXPECT_EQ(saves, 1);
}

TEST_F(PreferencesOpenerTest, ClosingFreesTheWindowAndTheNextRequestBuildsAnew) {
    opener.showPreferences(std::string("ProfilesPreferences"), 1);
    // A QPointer turns null when its object is destroyed, which a raw pointer could not show.
    QPointer<QWidget> first = opener.window();
    closeWindow();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(opener.window(), nullptr);

    opener.showPreferences(std::string("ProfilesPreferences"), 2);
    ASSERT_NE(opener.window(), nullptr);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(saves, 2);
    // This is the second build's pane, so it holds only 2; the 1 went to the pane freed with the
    // first window.
    EXPECT_EQ(profiles->preselected, (std::vector<std::int64_t>{2}));
}

TEST_F(PreferencesOpenerTest, ACloseHeldByThePaneKeepsTheOpenersWindow) {
    opener.showPreferences(std::string("ProfilesPreferences"), std::nullopt);
    // The pane now refuses to be left, so the close below has no effect and the next request finds
    // the same window, still on its pane.
    profiles->mayLeave = false;
    closeWindow();
    ASSERT_NE(opener.window(), nullptr);
    opener.showPreferences(std::nullopt, std::nullopt);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(window()->currentPane(), profiles);
}

TEST_F(PreferencesOpenerTest, EveryRequestNotesSettingsUsedOnce) {
    ASSERT_FALSE(keys::settingsUsedOnce().read());
    opener.showPreferences(std::nullopt, std::nullopt);
    EXPECT_TRUE(keys::settingsUsedOnce().read());
    // Reset before each further request, so that a true read afterwards can only come from that
    // request.
    keys::settingsUsedOnce().write(false);
    opener.showPreferences(std::string("PrivacyPreferences"), std::nullopt);
    EXPECT_TRUE(keys::settingsUsedOnce().read()) << "also when the window is only brought forward";
    keys::settingsUsedOnce().write(false);
    closeWindow();
    opener.showPreferences(std::nullopt, std::nullopt);
    EXPECT_TRUE(keys::settingsUsedOnce().read());
}

TEST_F(PreferencesOpenerTest, AQuitClosesAnOpenWindowThroughItsShownPane) {
    std::vector<bool> outcomes;
    // With no window the callback runs before closeForQuit returns, as no events are processed
    // before the check.
    opener.closeForQuit([&](bool mayQuit) { outcomes.push_back(mayQuit); });
    EXPECT_EQ(outcomes, std::vector<bool>{true}) << "without a window nothing is asked";
    EXPECT_EQ(builds, 0) << "nor built";

    opener.showPreferences(std::string("ProfilesPreferences"), std::nullopt);
    // The pane keeps the question open and leaves its reply in pendingAnswer, so outcomes stays at
    // one entry until the test calls it.
    profiles->answerLater = true;
    opener.closeForQuit([&](bool mayQuit) { outcomes.push_back(mayQuit); });
    processAll();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(window()->isVisible()) << "the question shows over the window";
    // A refusal reaches the quit callback as false and leaves the window open, so the quit can be
    // tried again below.
    profiles->pendingAnswer(false);
    processAll();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    ASSERT_NE(opener.window(), nullptr);

    profiles->answerLater = false;
    opener.closeForQuit([&](bool mayQuit) { outcomes.push_back(mayQuit); });
    processAll();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(opener.window(), nullptr);
}

TEST_F(PreferencesOpenerTest, ASessionEndWithoutAnswersClosesTheWindowUnasked) {
    opener.closeWithoutAsking();
    EXPECT_EQ(builds, 0);
    opener.showPreferences(std::string("ProfilesPreferences"), std::nullopt);
    // This would hold an ordinary close, so the window going away shows that the pane's answer
    // played no part.
    profiles->mayLeave = false;
    opener.closeWithoutAsking();
    processAll();
    EXPECT_EQ(opener.window(), nullptr);
    // The panes went with the window: what they were told is in the journal.
    EXPECT_EQ(std::find(journal.begin(), journal.end(), "ProfilesPreferences commit?"), journal.end());
    // Skipping the question does not skip the notice: the shown pane is still told that it
    // disappeared.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "ProfilesPreferences didDisappear"), journal.end());
}

}  // namespace
}  // namespace kestovar::ui::test
