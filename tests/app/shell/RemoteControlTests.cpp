// The remote-control interface over a stand-in UI status model: the codes,
// their effects, unknown codes, the profile selection and the time before start.
#include <gtest/gtest.h>

#include "app/shell/RemoteControl.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace kestovar {
namespace {

class RemoteControlTest : public ::testing::Test {
protected:
    std::shared_ptr<ShellUiStatus> current() const { return started ? ui : nullptr; }

    shell_test::Sandbox sandbox;
    shell_test::Journal journal;
    std::shared_ptr<shell_test::FakeUiStatus> ui = std::make_shared<shell_test::FakeUiStatus>(journal);
    bool started = true;
    RemoteControl remote{[this] { return current(); }};
    LogCapture log;
};

TEST(FourCharCodes, FirstCharacterIsTheMostSignificantByte) {
    EXPECT_EQ(FilterStateCode::on, 0x6F6E2020u);
    EXPECT_EQ(FilterStateCode::off, 0x6F666620u);
    EXPECT_EQ(FilterStateCode::onRemembered, 0x6F6E7220u);
    EXPECT_EQ(FilterStateCode::offRemembered, 0x6F666672u);
    EXPECT_EQ(ProfileTypeCode::none, 0x6E6F6E65u);
    EXPECT_EQ(ProfileTypeCode::automatic, 0x6175746Fu);
    EXPECT_EQ(ProfileTypeCode::manual, 0x6D616E75u);
    EXPECT_EQ(fourCharText(FilterStateCode::offRemembered), "offr");
    EXPECT_EQ(fourCharText(0x01020304u), "????");
}

TEST_F(RemoteControlTest, EachFilterCodeSendsExactlyOneField) {
    struct Case {
        std::uint32_t code;
        const char* logText;
        std::optional<bool> globalFilter;
        std::optional<bool> globalFilterVolatile;
    };
    const std::vector<Case> cases{{FilterStateCode::on, "On", std::nullopt, true},
                                  {FilterStateCode::off, "Off", std::nullopt, false},
                                  {FilterStateCode::onRemembered, "On (remembered)", true, std::nullopt},
                                  {FilterStateCode::offRemembered, "Off (remembered)", false, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logText);
        ui->sent.clear();
        EXPECT_TRUE(remote.setFilterStatus(c.code).accepted);
        ASSERT_EQ(ui->sent.size(), 1u);
        UserActivationRequest expected;
        expected.globalFilter = c.globalFilter;
        expected.globalFilterVolatile = c.globalFilterVolatile;
        EXPECT_TRUE(ui->sent.front() == expected);
        EXPECT_TRUE(log.contains("UIStatusModel", std::string("External control master switch request: ") + c.logText));
    }
}

TEST_F(RemoteControlTest, TheFilterStatusFollowsThePublishedStatusAndNeverEchoesRemembered) {
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::off);
    remote.setFilterStatus(FilterStateCode::onRemembered);
    ui->status.globalFilter = true;
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::on);
}

TEST_F(RemoteControlTest, UnknownCodesChangeNothingAndTheWriteSaysSo) {
    keys::profileType().write(ProfileType::manual);
    for (std::uint32_t code : {0u, fourCharCode("ON  "), fourCharCode("auto")}) {
        const auto result = remote.setFilterStatus(code);
        EXPECT_FALSE(result.accepted);
        EXPECT_FALSE(result.refusal.empty());
    }
    for (std::uint32_t code : {0u, fourCharCode("on  "), fourCharCode("AUTO")}) {
        const auto result = remote.setProfileType(code);
        EXPECT_FALSE(result.accepted);
    }
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_EQ(keys::profileType().read(), ProfileType::manual);
    EXPECT_TRUE(log.contains("Unknown filter state code 'ON  ' (0x4F4E2020)"));
}

TEST_F(RemoteControlTest, TheProfileTypeIsTheStoredSetting) {
    for (auto [code, type] : std::vector<std::pair<std::uint32_t, ProfileType>>{
             {ProfileTypeCode::automatic, ProfileType::automatic},
             {ProfileTypeCode::manual, ProfileType::manual},
             {ProfileTypeCode::none, ProfileType::none}}) {
        EXPECT_TRUE(remote.setProfileType(code).accepted);
        EXPECT_EQ(keys::profileType().read(), type);
        EXPECT_EQ(remote.profileType(), code);
    }
}

TEST_F(RemoteControlTest, ProfilesBySelectableNameFirstMatchWinsAndTheWholeIdIsLogged) {
    const std::int64_t bigId = (std::int64_t{1} << 40) + 5;
    ui->profiles.selectableProfiles = {{bigId, "Travel"}, {7, "Travel"}, {3, "Office"}};
    ui->profiles.allProfiles = {{bigId, "Travel"}, {7, "Travel"}, {3, "Office"}, {9, "Hidden"}};
    EXPECT_EQ(remote.availableProfiles(), (std::vector<std::string>{"Travel", "Travel", "Office"}));

    keys::profileType().write(ProfileType::automatic);
    remote.setProfile("Office");
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_TRUE(log.contains("Profile selection not in manual mode, external selection ignored"));

    keys::profileType().write(ProfileType::manual);
    remote.setProfile("Travel");
    ASSERT_EQ(ui->sent.size(), 1u);
    EXPECT_EQ(ui->sent.front().profileId, bigId);
    EXPECT_TRUE(log.contains("Setting profile to Travel id=1099511627781"));
    EXPECT_TRUE(log.contains("UIStatusModel", "Profile change request to id 1099511627781"));

    remote.setProfile("travel");
    remote.setProfile("Hidden");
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
    ui->status.globalFilter = true;
    ui->status.localizedProfileName = "Office";
    ui->profiles.selectableProfiles = {{1, "Office"}};
    keys::profileType().write(ProfileType::manual);
    EXPECT_EQ(remote.filterStatus(), FilterStateCode::off);
    EXPECT_EQ(remote.profile(), "");
    EXPECT_TRUE(remote.availableProfiles().empty());
    EXPECT_EQ(remote.profileType(), ProfileTypeCode::manual);
    EXPECT_FALSE(remote.setFilterStatus(FilterStateCode::on).accepted);
    EXPECT_FALSE(remote.setProfileType(ProfileTypeCode::automatic).accepted);
    EXPECT_FALSE(remote.setProfile("Office").accepted);
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_EQ(keys::profileType().read(), ProfileType::manual);
}

}  // namespace
}  // namespace kestovar
