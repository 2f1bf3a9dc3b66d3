// The check's decisions over a transport of the test's own: what is fetched,
// when (on virtual time), and what is published.
#include <gtest/gtest.h>

#include "app/shell/updates/UpdateController.h"
#include "tests/app/shell/updates/FeedSigning.h"
#include "tests/app/shell/updates/TableFeedTransport.h"

using namespace kestovar;
using kestovar::testing::FeedSigner;
using kestovar::testing::releaseFeed;
using kestovar::testing::TableFeedTransport;

namespace {

// publish() writes to this address whatever address the rig was given, so a rig built on another
// address finds nothing published there.
constexpr const char* kTableFeedAddress = "https://updates.kestovar.local/app/appcast-v3-public.xml";

// A controller whose surroundings are all in the test's hands: table transport, signing key,
// virtual clock and a last-check record held in a field. The service callbacks and the sinks
// capture this, so a rig must stay where it was built. The members have their initial values
// before the constructor body uses them.
struct UpdateRig {
    explicit UpdateRig(std::string address = kTableFeedAddress) {
        UpdateController::Services services;
        services.transport = transport;
        services.feedAddress = [address] { return address; };
        services.publicKey = [this] { return signer.publicKeyBase64(); };
        services.runningVersion = "100";
        services.lastCheck = [this] { return lastCheck; };
        // Writes the field that lastCheck above reads, so a recorded check is what the controller
        // sees when it next asks.
        services.recordCheck = [this](Date when) { lastCheck = when; };
        services.mainQueue = DispatchQueue::main();
        services.clock = clock.get();
        controller = UpdateController::make(std::move(services));
        // An empty optional is also a result, meaning the feed held nothing newer; it is stored
        // too, so the size of updates counts finished checks that read the feed.
        subscriptions.push_back(controller->updateInformationSubject().sink(
            [this](const std::optional<UpdateInformation>& update) { updates.push_back(update); }));
        subscriptions.push_back(controller->updateErrorSubject().sink(
            [this](const UpdateError& error) { errors.push_back(error); }));
    }
    // The main queue outlives the rig, so what is still queued runs here while the members it may
    // touch exist.
    ~UpdateRig() { drain(); }
    void drain() {
        // Repeated because a block run in one pass may queue another for the next.
        for (int i = 0; i < 4; ++i) DispatchQueue::main()->drain();
    }
    // Feed and signature are replaced together, since the signature covers the exact bytes of the
    // feed.
    void publish(const QByteArray& feed) {
        transport->documents[kTableFeedAddress] = feed;
        transport->documents[std::string(kTableFeedAddress) + ".sig"] = signer.signatureBase64(feed);
    }

    ScopedManualClock clock;
    FeedSigner signer;
    std::shared_ptr<TableFeedTransport> transport = std::make_shared<TableFeedTransport>();
    std::shared_ptr<UpdateController> controller;
    std::vector<Cancellable> subscriptions;
    std::vector<std::optional<UpdateInformation>> updates;
    std::vector<UpdateError> errors;
    std::optional<Date> lastCheck;  // as a setting would keep it between runs
    LogCapture log;
};

}  // namespace

// The running version is 100, so build 120 is an update. The second feed offers 100 itself, which
// is not newer and gives an empty value, not an error.
TEST(UpdateControllerTest, ASignedFeedWithANewerReleaseIsOneUpdateAndAnOlderOneIsOneEmptyValue) {
    UpdateRig rig;
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    rig.controller->checkForUpdateInformation();
    ASSERT_EQ(rig.updates.size(), 1u);
    ASSERT_TRUE(rig.updates[0]);
    EXPECT_EQ(rig.updates[0]->displayVersion, "1.2.0");
    EXPECT_TRUE(rig.log.contains("Updater", "Did find valid update: 1.2.0"));

    rig.publish(releaseFeed({{"100", "1.0.0"}}));
    rig.controller->checkForUpdateInformation();
    ASSERT_EQ(rig.updates.size(), 2u);
    EXPECT_FALSE(rig.updates[1]);
    EXPECT_TRUE(rig.log.contains("Updater", "Did not find valid update"));
    EXPECT_TRUE(rig.errors.empty());
}

TEST(UpdateControllerTest, AFeedWhoseSignatureDoesNotVerifyIsAnErrorAndNeverRead) {
    UpdateRig rig;
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    const FeedSigner stranger;
    // A well-formed signature over the right bytes, but from another key than the one the rig
    // hands to the controller. This separates a mismatch from a missing signature.
    rig.transport->documents[std::string(kTableFeedAddress) + ".sig"] =
        stranger.signatureBase64(rig.transport->documents[kTableFeedAddress]);
    rig.controller->checkForUpdateInformation();
    EXPECT_TRUE(rig.updates.empty());
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_NE(rig.errors[0].localizedDescription.find("not trusted"), std::string::npos);
    EXPECT_TRUE(rig.log.contains("Updater", "Updater did abort with error"));
}

TEST(UpdateControllerTest, AMissingSignatureIsAnError) {
    UpdateRig rig;
    // Written straight into the table, bypassing publish(), so the ".sig" address answers 404.
    rig.transport->documents[kTableFeedAddress] = releaseFeed({{"120", "1.2.0"}});
    rig.controller->checkForUpdateInformation();
    EXPECT_TRUE(rig.updates.empty());
    EXPECT_EQ(rig.errors.size(), 1u);
}

TEST(UpdateControllerTest, AnAddressOtherThanHttpsIsRefusedWithoutAnyFetch) {
    for (const std::string address : {"http://updates.kestovar.local/app/appcast-v3-public.xml",
                                      "file:///tmp/appcast.xml", "updates.kestovar.local/appcast.xml", ""}) {
        UpdateRig rig(address);
        rig.controller->checkForUpdateInformation();
        // The transport notes an address before it looks it up, so an empty list shows that no
        // fetch was tried, not merely that none succeeded.
        EXPECT_TRUE(rig.transport->requests.empty()) << address;
        EXPECT_EQ(rig.errors.size(), 1u) << address;
        EXPECT_TRUE(rig.log.contains("Updater", "Refused update feed address " + address)) << address;
    }
    // A local file says so, not that it would be a relative address.
    UpdateRig local("file:///tmp/appcast.xml");
    local.controller->checkForUpdateInformation();
    ASSERT_EQ(local.errors.size(), 1u);
    EXPECT_NE(local.errors[0].localizedDescription.find("a local file is not a release feed"), std::string::npos)
        << local.errors[0].localizedDescription;
}

// Only a check that read the feed is recorded; whatever else ends it leaves the record alone.
TEST(UpdateControllerTest, OnlyACheckThatReadTheFeedIsRecorded) {
    UpdateRig rig;
    rig.controller->checkForUpdateInformation();  // nothing published: the feed cannot be loaded
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_FALSE(rig.lastCheck);
    rig.transport->documents[kTableFeedAddress] = releaseFeed({{"120", "1.2.0"}});
    rig.controller->checkForUpdateInformation();  // no signature beside it
    EXPECT_EQ(rig.errors.size(), 2u);
    EXPECT_FALSE(rig.lastCheck);
    // Signed with the right key, so the signature passes and the failure comes from reading the
    // content.
    rig.publish("<html><body>moved</body></html>");
    rig.controller->checkForUpdateInformation();  // signed, but does not read
    EXPECT_EQ(rig.errors.size(), 3u);
    EXPECT_FALSE(rig.lastCheck);
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    rig.controller->checkForUpdateInformation();
    EXPECT_EQ(rig.updates.size(), 1u);
    // Virtual time stands still unless advanced, so the recorded moment can be compared exactly.
    EXPECT_EQ(rig.lastCheck, rig.clock->now());
}

TEST(UpdateControllerTest, ChecksAMinuteAfterStartAndThenOnceADayOnTheClock) {
    UpdateRig rig;
    rig.publish(releaseFeed({{"100", "1.0.0"}}));
    rig.controller->start();
    // Runs whatever start() queued without moving the clock, to show that starting does not itself
    // check.
    rig.drain();
    EXPECT_TRUE(rig.updates.empty());
    EXPECT_TRUE(rig.log.contains("Updater", "Starting updater"));
    rig.clock->advance(UpdateController::kFirstCheckDelay);
    rig.drain();
    EXPECT_EQ(rig.updates.size(), 1u);
    // One second short of the interval: the count must stay at one here and rise with the next
    // second, which pins the interval from both sides.
    rig.clock->advance(UpdateController::kCheckInterval - 1);
    rig.drain();
    EXPECT_EQ(rig.updates.size(), 1u);
    rig.clock->advance(1);
    rig.drain();
    EXPECT_EQ(rig.updates.size(), 2u);
    rig.clock->advance(UpdateController::kCheckInterval);
    rig.drain();
    EXPECT_EQ(rig.updates.size(), 3u);
}

// The wait is what remains of the interval since the last check: after a check 3600 seconds ago it
// is kCheckInterval - 3600. Two intervals ago leaves a negative remainder, so the ordinary first
// delay applies. A last check in the future would stretch the wait beyond a whole interval, so it
// is treated like no last check.
TEST(UpdateControllerTest, ADayAfterTheLastCheckOfAnEarlierRunAndNotBefore) {
    struct Case {
        const char* name;
        std::optional<double> lastCheckAgo;  // seconds before the start
        double firstCheckAfter;              // seconds after the start
    };
    const Case cases[] = {
        {"never checked", std::nullopt, UpdateController::kFirstCheckDelay},
        {"an hour ago", 3600, UpdateController::kCheckInterval - 3600},
        {"two days ago", 2 * UpdateController::kCheckInterval, UpdateController::kFirstCheckDelay},
        {"a minute ago", 60, UpdateController::kCheckInterval - 60},
        {"in the future (the clock went back)", -7200, UpdateController::kFirstCheckDelay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        rig.publish(releaseFeed({{"100", "1.0.0"}}));
        const Date start = rig.clock->now();
        // Set before start(), as an earlier run would have left it. For -7200 the subtraction puts
        // it two hours after the start.
        if (c.lastCheckAgo) rig.lastCheck = start - *c.lastCheckAgo;
        rig.controller->start();
        rig.clock->advance(c.firstCheckAfter - 1);
        rig.drain();
        EXPECT_TRUE(rig.updates.empty());
        rig.clock->advance(1);
        rig.drain();
        EXPECT_EQ(rig.updates.size(), 1u);
        ASSERT_TRUE(rig.lastCheck);
        // The rig records the time of the check, so its distance from the start is the wait
        // itself; for a check 60 seconds ago that is kCheckInterval - 60.
        EXPECT_DOUBLE_EQ(*rig.lastCheck - start, c.firstCheckAfter);
    }
}

TEST(UpdateControllerTest, AskingDuringACheckJoinsIt) {
    UpdateRig rig;
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    // Holding the feed's address keeps the first check open while the second is asked for. The
    // signature's address is not held and is answered at once.
    rig.transport->held.insert(kTableFeedAddress);
    rig.controller->checkForUpdateInformation();
    rig.controller->checkForUpdateInformation();
    EXPECT_TRUE(rig.controller->isChecking());
    // One completion for two calls: a second check of its own would have left another one here.
    ASSERT_EQ(rig.transport->waiting.size(), 1u);
    // Releasing the completion finishes the check within this call, so the results can be read
    // without draining the queue.
    rig.transport->waiting[0](FeedFetch{rig.transport->documents[kTableFeedAddress], {}});
    EXPECT_EQ(rig.updates.size(), 1u);
    EXPECT_FALSE(rig.controller->isChecking());
}

TEST(UpdateControllerTest, SubscribersThatComeAfterACheckReceiveNothingOfIt) {
    UpdateRig rig;
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    rig.controller->checkForUpdateInformation();
    std::vector<std::optional<UpdateInformation>> late;
    // The subject passes on new values and does not replay the last one. The subscription is kept
    // in a variable so that it is still alive when the list is examined.
    auto subscription = rig.controller->updateInformationSubject().sink(
        [&late](const std::optional<UpdateInformation>& update) { late.push_back(update); });
    EXPECT_TRUE(late.empty());
}
