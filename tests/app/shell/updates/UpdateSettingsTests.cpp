// The check's settings as the program uses them: the feed's address from the
// user's settings, the public key from the program alone (a key written into
// the settings beside the address is not trusted), and the day of the last
// check recorded only when the check read the feed.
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

// What someone who can write the user's settings would write beside "SUFeedURL".
const Key<std::string>& userWrittenPublicKey() {
    static const Key<std::string> key("SUPublicEDKey", "");
    return key;
}

class UpdateSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        keys::feedURL().remove();
        userWrittenPublicKey().remove();
        keys::lastUpdateCheck().remove();
    }
    // A controller on the settings (no address given), over the table transport;
    // with the program's own key unless `publicKey` is given.
    std::shared_ptr<UpdateController> settingsController(std::function<std::string()> publicKey = nullptr) {
        UpdateController::Services services;
        services.publicKey = std::move(publicKey);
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

TEST_F(UpdateSettingsTest, TheBuiltInKeyIsARealKey) {
    // A real 32-byte key: a signature is checked against it (and fails), the key itself is not refused.
    const QByteArray feed = testing::releaseFeed({{"120", "1.2.0"}});
    EXPECT_EQ(verifyFeedSignature(feed.toStdString(), signer.signatureBase64(feed).toStdString(),
                                  builtInUpdatePublicKey()),
              FeedSignatureCheck::mismatch);
}

TEST_F(UpdateSettingsTest, TheFeedComesFromTheSettingsAndASuccessfulCheckIsRecorded) {
    const std::string address = "https://mirror.kestovar.local/feed.xml";
    publishAt(address, testing::releaseFeed({{"120", "1.2.0"}}));
    ASSERT_TRUE(keys::feedURL().write(address));
    const auto controller = settingsController([this] { return signer.publicKeyBase64(); });
    controller->checkForUpdateInformation();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0]);
    EXPECT_EQ(transport->requests.front(), address);
    EXPECT_EQ(keys::lastUpdateCheck().read(), clock->now());  // a day from here, also for the next run
}

// Whoever writes the feed's address into the settings could write a key beside
// it: the program's key alone decides, and About is told nothing.
TEST_F(UpdateSettingsTest, AKeyWrittenIntoTheSettingsIsNotTrusted) {
    const std::string address = "https://elsewhere.example/feed.xml";
    publishAt(address, testing::releaseFeed({{"999", "9.9.9"}}));
    ASSERT_TRUE(keys::feedURL().write(address));
    ASSERT_TRUE(userWrittenPublicKey().write(signer.publicKeyBase64()));
    const auto controller = settingsController();
    controller->checkForUpdateInformation();
    EXPECT_TRUE(updates.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].localizedDescription.find("not trusted"), std::string::npos) << errors[0].localizedDescription;
}

// An offline check today must not put the next automatic one off by a day.
TEST_F(UpdateSettingsTest, AFailedOrRefusedCheckLeavesTheLastCheckAsItWas) {
    const Date yesterday = clock->now() - 86400;
    for (const std::string address : {"https://offline.kestovar.local/feed.xml", "file:///tmp/feed.xml",
                                      "http://updates.kestovar.local/feed.xml"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(keys::lastUpdateCheck().write(yesterday));
        ASSERT_TRUE(keys::feedURL().write(address));
        errors.clear();
        settingsController()->checkForUpdateInformation();  // nothing is published at the address
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(keys::lastUpdateCheck().read(), yesterday);
    }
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
