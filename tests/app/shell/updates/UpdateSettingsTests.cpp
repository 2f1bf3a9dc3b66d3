// The check's settings as the program uses them: the feed's address and the
// public key read from the user's settings, the built-in key as the default.
#include <gtest/gtest.h>

#include "app/shell/updates/FeedSignature.h"
#include "app/shell/updates/UpdateController.h"
#include "app/shell/updates/UpdateSettings.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/updates/FeedSigning.h"
#include "tests/app/shell/updates/TableFeedTransport.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {

// The stores of this binary live in a temporary folder, set before the first one opens.
class UpdateSettingsConfigFolder : public ::testing::Environment {
public:
    void SetUp() override { config_ = std::make_unique<testing::ScopedConfigDir>(); }
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<testing::ScopedConfigDir> config_;
};
const auto* const kUpdateSettingsConfigFolder = ::testing::AddGlobalTestEnvironment(new UpdateSettingsConfigFolder);

class UpdateSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        keys::feedURL().remove();
        keys::updatePublicKey().remove();
        keys::lastUpdateCheck().remove();
    }
    // A controller on the settings (no address or key given), over the table transport.
    std::shared_ptr<UpdateController> settingsController() {
        UpdateController::Services services;
        services.transport = transport;
        services.runningVersion = "100";
        services.mainQueue = DispatchQueue::main();
        services.clock = clock.get();
        auto controller = UpdateController::make(std::move(services));
        subscriptions.push_back(controller->updateInformationSubject().sink(
            [this](const std::optional<UpdateInformation>& update) { updates.push_back(update); }));
        subscriptions.push_back(
            controller->updateErrorSubject().sink([this](const UpdateError& error) { errors.push_back(error); }));
        return controller;
    }
    void publishAt(const std::string& address, const QByteArray& feed) {
        transport->documents[address] = feed;
        transport->documents[address + ".sig"] = signer.signatureBase64(feed);
    }

    ScopedManualClock clock;
    testing::FeedSigner signer;
    std::shared_ptr<testing::TableFeedTransport> transport = std::make_shared<testing::TableFeedTransport>();
    std::vector<Cancellable> subscriptions;
    std::vector<std::optional<UpdateInformation>> updates;
    std::vector<UpdateError> errors;
};

TEST_F(UpdateSettingsTest, TheBuiltInKeyIsTheDefaultOfTheSettingAndAKey) {
    EXPECT_EQ(keys::updatePublicKey().name(), "SUPublicEDKey");
    EXPECT_EQ(keys::updatePublicKey().read(), keys::updatePublicKey().defaultValue());
    // A real 32-byte key: a signature is checked against it (and fails), the key itself is not refused.
    const QByteArray feed = testing::releaseFeed({{"120", "1.2.0"}});
    EXPECT_EQ(verifyFeedSignature(feed.toStdString(), signer.signatureBase64(feed).toStdString(),
                                  keys::updatePublicKey().defaultValue()),
              FeedSignatureCheck::mismatch);
}

TEST_F(UpdateSettingsTest, TheFeedAndTheKeyComeFromTheSettings) {
    const std::string address = "https://mirror.kestovar.local/feed.xml";
    publishAt(address, testing::releaseFeed({{"120", "1.2.0"}}));
    ASSERT_TRUE(keys::feedURL().write(address));
    const auto controller = settingsController();
    // Signed with the test's key, which is not the built-in one: not trusted.
    controller->checkForUpdateInformation();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(updates.empty());
    ASSERT_TRUE(keys::updatePublicKey().write(signer.publicKeyBase64()));
    controller->checkForUpdateInformation();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0]);
    EXPECT_EQ(transport->requests.front(), address);
    EXPECT_EQ(keys::lastUpdateCheck().read(), clock->now());  // a day from here, also for the next run
}

TEST_F(UpdateSettingsTest, AUserWrittenAddressOtherThanHttpsIsRefused) {
    LogCapture log;
    ASSERT_TRUE(keys::feedURL().write("http://updates.kestovar.local/app/appcast-v3-public.xml"));
    const auto controller = settingsController();
    controller->checkForUpdateInformation();
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(log.contains("Updater",
                             "Refused update feed address http://updates.kestovar.local/app/appcast-v3-public.xml: "
                             "only https is accepted"));
}

}  // namespace kestovar
