// The remote-control interface over a stand-in UI status model: the codes,
// their effects, unknown codes, the profile selection, what a write came to
// (a declined one is not reported as done) and the time before start.
#include <gtest/gtest.h>

#include "app/shell/RemoteControl.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace kestovar {
namespace {

// Drives a RemoteControl with filter codes, profile codes and profile names, and checks both what
// each call returns and what it causes. The remote reaches its status model through current(), so
// clearing started makes the model vanish without rebuilding anything. Requests that get through
// are collected in ui->sent, published state is set by hand in ui->status and ui->profiles, and
// the profile type and AlwaysOn go through the stored keys. A write is therefore judged on its
// outcome, on the requests sent, on the settings and on the log together.
class RemoteControlTest : public ::testing::Test {
protected:
    // The settings folder is the binary's: leave no setting behind for the next test.
    ~RemoteControlTest() override { keys::alwaysOn().write(false); }

    // The remote asks again through this on later calls, so flipping started in the middle of a
    // test takes effect on the same remote.
    std::shared_ptr<ShellUiStatus> current() const { return started ? ui : nullptr; }

    shell_test::Sandbox sandbox;
    // Declared ahead of ui, which keeps a reference to it; members are built in this order and
    // destroyed in reverse.
    shell_test::Journal journal;
    std::shared_ptr<shell_test::FakeUiStatus> ui = std::make_shared<shell_test::FakeUiStatus>(journal);
    bool started = true;
    RemoteControl remote{[this] { return current(); }};
    LogCapture log;
};

TEST(FourCharCodes, FirstCharacterIsTheMostSignificantByte) {
    // Worked through: 'o' is 0x6F, 'n' is 0x6E and each padding space is 0x20, which gives
    // 0x6F6E2020 with the first letter in the top byte.
    EXPECT_EQ(FilterStateCode::on, 0x6F6E2020u);
    EXPECT_EQ(FilterStateCode::off, 0x6F666620u);
    EXPECT_EQ(FilterStateCode::onRemembered, 0x6F6E7220u);
    EXPECT_EQ(FilterStateCode::offRemembered, 0x6F666672u);
    EXPECT_EQ(ProfileTypeCode::none, 0x6E6F6E65u);
    EXPECT_EQ(ProfileTypeCode::automatic, 0x6175746Fu);
    EXPECT_EQ(ProfileTypeCode::manual, 0x6D616E75u);
    EXPECT_EQ(fourCharText(FilterStateCode::offRemembered), "offr");
    // The bytes 1 to 4 are control characters, so each one is shown as a question mark and the
    // text keeps its four places.
    EXPECT_EQ(fourCharText(0x01020304u), "????");
}

TEST_F(RemoteControlTest, EachFilterCodeSendsExactlyOneField) {
    // The two optionals tell "not asked for" (nullopt) apart from "asked to be off" (false).
    struct Case {
        std::uint32_t code;
        const char* logText;
        std::optional<bool> globalFilter;
        std::optional<bool> globalFilterVolatile;
    };
    // The plain codes fill only the volatile field and the remembered ones only globalFilter, so
    // no code may set both.
    const std::vector<Case> cases{{FilterStateCode::on, "On", std::nullopt, true},
                                  {FilterStateCode::off, "Off", std::nullopt, false},
                                  {FilterStateCode::onRemembered, "On (remembered)", true, std::nullopt},
                                  {FilterStateCode::offRemembered, "Off (remembered)", false, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logText);
        // All cases share one fake, so the list is emptied to make the count below belong to this
        // code alone.
        ui->sent.clear();
        EXPECT_TRUE(remote.setFilterStatus(c.code).accepted());
        // An assertion that ends the test, because front() on an empty vector is undefined.
        ASSERT_EQ(ui->sent.size(), 1u);
        UserActivationRequest expected;
        expected.globalFilter = c.globalFilter;
        expected.globalFilterVolatile = c.globalFilterVolatile;
        // Comparing whole requests also catches a stray field, such as a profile id, that the code
        // should have left unset.
        EXPECT_TRUE(ui->sent.front() == expected);
        EXPECT_TRUE(log.contains("UIStatusModel", std::string("External control master switch request: ") + c.logText));
    }
}

// While "AlwaysOn" holds, the switch is disabled: an off request is declined
// rather than left waiting to act once the setting is cleared; an on request
// has nothing to ask for.
TEST_F(RemoteControlTest, AlwaysOnDeclinesTurningFilteringOff) {
    // Only the outcome differs between cases; in none of them may a request be sent.
    struct Case {
        std::uint32_t code;
        RemoteWriteResult::Outcome outcome;
    };
    keys::alwaysOn().write(true);
    for (const auto& c : std::vector<Case>{{FilterStateCode::off, RemoteWriteResult::Outcome::declined},
                                           {FilterStateCode::offRemembered, RemoteWriteResult::Outcome::declined},
                                           {FilterStateCode::on, RemoteWriteResult::Outcome::accepted},
                                           {FilterStateCode::onRemembered, RemoteWriteResult::Outcome::accepted}}) {
        SCOPED_TRACE(fourCharText(c.code));
        const auto result = remote.setFilterStatus(c.code);
        EXPECT_EQ(result.outcome, c.outcome);
        // This holds for the accepted on codes too: accepted here means the wish is already met,
        // not that something was sent.
        EXPECT_TRUE(ui->sent.empty());
    }
    EXPECT_TRUE(log.contains("Filtering is always on, external request Off (remembered) declined"));
    keys::alwaysOn().write(false);
    EXPECT_TRUE(remote.setFilterStatus(FilterStateCode::off).accepted());
    // One request in total, the one just made, shows that none of the four earlier calls was kept
    // back and sent after the setting was cleared.
    EXPECT_EQ(ui->sent.size(), 1u);
}

TEST_F(RemoteControlTest, TheFilterStatusFollowsThePublishedStatusAndNeverEchoesRemembered) {
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::off);
    // The fake records the request but leaves its status alone, so the next line publishes the new
    // state by hand.
    remote.setFilterStatus(FilterStateCode::onRemembered);
    ui->status.globalFilter = true;
    // The request used onRemembered, yet the answer is the plain on code, since the status carries
    // only a bool.
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::on);
}

// Filtering reads on only while a filter program filters: not while the
// connection to it is being re-established, nor once it is lost for good, nor
// while the filter is switched off from outside. Only the loss for good is "gone".
TEST_F(RemoteControlTest, TheFilterStatusIsOnOnlyWhileAProgramFilters) {
    using State = NEConnectionMonitor::State;
    // Captured by reference below, so assigning to it changes what the next read sees.
    State connection = State::running;
    // A separate remote, as the fixture's own is built without a source for the connection state.
    RemoteControl watched{[this] { return current(); }, [&connection] { return connection; }};
    struct Case {
        State connection;
        std::uint32_t status;
        bool gone;
    };
    // With the global filter on throughout, only the connection decides: indeterminate still
    // counts as filtering, while interrupted and stopped read off without being gone.
    const Case cases[] = {{State::running, FilterStateCode::on, false},
                          {State::indeterminate, FilterStateCode::on, false},
                          {State::interrupted, FilterStateCode::off, false},
                          {State::stopped, FilterStateCode::off, false},
                          {State::invalidated, FilterStateCode::off, true}};
    ui->status.globalFilter = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(monitorStateText(c.connection));
        connection = c.connection;
        // Compared as text so that a failure prints letters such as "off " instead of a number.
        EXPECT_EQ(fourCharText(watched.filterStatus()), fourCharText(c.status));
        EXPECT_EQ(watched.filterGone(), c.gone);
    }
    // The opposite case: a running connection is not enough when the global filter itself is off.
    ui->status.globalFilter = false;
    connection = State::running;
    EXPECT_EQ(watched.filterStatus(), FilterStateCode::off);
}

TEST_F(RemoteControlTest, UnknownCodesChangeNothingAndTheWriteSaysSo) {
    // A known starting value, so that a write slipping through would be visible at the end.
    keys::profileType().write(ProfileType::manual);
    // Zero, the right letters in the wrong case, and a code that is valid only for the profile
    // type.
    for (std::uint32_t code : {0u, fourCharCode("ON  "), fourCharCode("auto")}) {
        const auto result = remote.setFilterStatus(code);
        EXPECT_EQ(result.outcome, RemoteWriteResult::Outcome::refused);
        EXPECT_FALSE(result.reason.empty());
    }
    // The same three kinds of mistake the other way round: "on  " is a filter code and means
    // nothing here.
    for (std::uint32_t code : {0u, fourCharCode("on  "), fourCharCode("AUTO")}) {
        const auto result = remote.setProfileType(code);
        EXPECT_EQ(result.outcome, RemoteWriteResult::Outcome::refused);
    }
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_EQ(keys::profileType().read(), ProfileType::manual);
    EXPECT_TRUE(log.contains("Unknown filter state code 'ON  ' (0x4F4E2020)"));
}

TEST_F(RemoteControlTest, TheProfileTypeIsTheStoredSetting) {
    // Each round writes through the remote, then reads both the setting itself and the remote's
    // answer, so the mapping is checked in both directions.
    for (auto [code, type] : std::vector<std::pair<std::uint32_t, ProfileType>>{
             {ProfileTypeCode::automatic, ProfileType::automatic},
             {ProfileTypeCode::manual, ProfileType::manual},
             {ProfileTypeCode::none, ProfileType::none}}) {
        EXPECT_TRUE(remote.setProfileType(code).accepted());
        EXPECT_EQ(keys::profileType().read(), type);
        EXPECT_EQ(remote.profileType(), code);
    }
}

TEST_F(RemoteControlTest, ProfilesBySelectableNameFirstMatchWinsAndTheWholeIdIsLogged) {
    // 2^40 + 5 is 1099511627781, which does not fit in 32 bits; an id narrowed on the way would
    // come out as 5.
    const std::int64_t bigId = (std::int64_t{1} << 40) + 5;
    // Two profiles share a name to show which one is picked, and "Hidden" appears only in the full
    // list below, so it must not be selectable.
    ui->profiles.selectableProfiles = {{bigId, "Travel"}, {7, "Travel"}, {3, "Office"}};
    ui->profiles.allProfiles = {{bigId, "Travel"}, {7, "Travel"}, {3, "Office"}, {9, "Hidden"}};
    EXPECT_EQ(remote.availableProfiles(), (std::vector<std::string>{"Travel", "Travel", "Office"}));

    // "Office" exists, so the refusal that follows can only come from the mode.
    keys::profileType().write(ProfileType::automatic);
    EXPECT_EQ(remote.setProfile("Office").outcome, RemoteWriteResult::Outcome::declined);
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_TRUE(log.contains("Profile selection not in manual mode, external selection ignored"));

    keys::profileType().write(ProfileType::manual);
    EXPECT_TRUE(remote.setProfile("Travel").accepted());
    ASSERT_EQ(ui->sent.size(), 1u);
    EXPECT_EQ(ui->sent.front().profileId, bigId);
    EXPECT_TRUE(log.contains("Setting profile to Travel id=1099511627781"));
    EXPECT_TRUE(log.contains("UIStatusModel", "Profile change request to id 1099511627781"));

    // Names are matched with their case, so "travel" finds nothing.
    EXPECT_EQ(remote.setProfile("travel").outcome, RemoteWriteResult::Outcome::declined);
    EXPECT_EQ(remote.setProfile("Hidden").outcome, RemoteWriteResult::Outcome::declined);
    // Still the single "Travel" request from above; the two failed lookups added none.
    EXPECT_EQ(ui->sent.size(), 1u);
    EXPECT_TRUE(log.contains("Cannot find profile Id for profile named Hidden"));
}

TEST_F(RemoteControlTest, TheProfileNameIsThePublishedOneOrEmpty) {
    EXPECT_EQ(remote.profile(), "");
    ui->status.localizedProfileName = "Office";
    EXPECT_EQ(remote.profile(), "Office");
}

TEST_F(RemoteControlTest, BeforeTheStartReadsGiveFallbacksAndWritesAreRefused) {
    started = false;
    // The model is filled with values that differ from the fallbacks, so a read that reached it
    // would be noticed.
    ui->status.globalFilter = true;
    ui->status.localizedProfileName = "Office";
    ui->profiles.selectableProfiles = {{1, "Office"}};
    keys::profileType().write(ProfileType::manual);
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::off);
    EXPECT_EQ(remote.profile(), "");
    EXPECT_TRUE(remote.availableProfiles().empty());
    // The profile type comes from the stored setting and needs no status model, so it is readable
    // before the start.
    EXPECT_EQ(remote.profileType(), ProfileTypeCode::manual);
    // All three writes have run before the loop looks at the first result.
    for (const auto& result : {remote.setFilterStatus(FilterStateCode::on),
                               remote.setProfileType(ProfileTypeCode::automatic), remote.setProfile("Office")})
        EXPECT_EQ(result.outcome, RemoteWriteResult::Outcome::notStarted);
    EXPECT_TRUE(ui->sent.empty());
    // Manual is still stored, so the attempt to write automatic did not reach the setting.
    EXPECT_EQ(keys::profileType().read(), ProfileType::manual);
    EXPECT_FALSE(remote.started());
    started = true;
    EXPECT_TRUE(remote.started());
}

}  // namespace
}  // namespace kestovar
