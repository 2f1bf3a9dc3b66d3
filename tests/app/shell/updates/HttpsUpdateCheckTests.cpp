// The whole check over real https: a server of the test's own with a
// certificate authority the client is told to trust, a feed signed with a key
// pair of the test's own.
#include <gtest/gtest.h>

#include <QTest>

#include "app/shell/updates/HttpsFeedTransport.h"
#include "app/shell/updates/UpdateController.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "tests/app/shell/updates/FeedSigning.h"
#include "tests/app/shell/updates/TestHttpsServer.h"

using namespace kestovar;
using kestovar::testing::DocumentServer;
using kestovar::testing::FeedSigner;
using kestovar::testing::releaseFeed;
using kestovar::testing::TestCertificates;

namespace {

// The signature is served at this path with ".sig" appended.
constexpr const char* kHttpsFeedPath = "/app/appcast-v3-public.xml";

}  // namespace

// Runs an UpdateController against a local https server and collects what it reports. A test
// publishes a feed with its signature, calls check() and then looks at the two result lists and at
// the requests the server saw.
class HttpsUpdateCheckTest : public ::testing::Test {
protected:
    // One set of certificates serves the whole suite. It exists before the first fixture is
    // constructed, which matters because the server member takes the pointer in its initializer.
    static void SetUpTestSuite() { certificates_ = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    // Performs one check against `address` and returns once an update result or an error has
    // arrived, or after 20 seconds with a failed expectation. The documents have to be in place
    // before the call.
    void check(const std::string& address) {
        UpdateController::Services services;
        services.transport = std::make_shared<HttpsFeedTransport>(QList<QSslCertificate>{certificates_->authority});
        services.feedAddress = [address] { return address; };
        services.publicKey = [this] { return signer.publicKeyBase64(); };
        // Feeds are measured against this build: 130 is newer, while 100 and 90 are not.
        services.runningVersion = "100";
        // No earlier check is reported and the new one is not recorded, so tests leave nothing
        // behind for each other.
        services.lastCheck = [] { return std::optional<Date>(); };
        services.recordCheck = [](Date) {};
        auto controller = UpdateController::make(std::move(services));
        // These locals hold the subscriptions and hide the fields of the same names, which is why
        // the lambdas write `this->`. Both are set up before the check starts, so that no outcome
        // is missed.
        auto updates = controller->updateInformationSubject().sink(
            [this](const std::optional<UpdateInformation>& update) { this->updates.push_back(update); });
        auto errors = controller->updateErrorSubject().sink(
            [this](const UpdateError& error) { this->errors.push_back(error); });
        controller->checkForUpdateInformation();
        // Real network I/O: wait for its one outcome, bounded so that a hang fails rather than blocks.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                // qWaitFor runs Qt's events; work waiting on the main queue is run here, on each
                // poll.
                ui::MainQueueHost::drainNow();
                // "No update" also ends the wait, because it is stored as an entry without a
                // value.
                return !this->updates.empty() || !this->errors.empty();
            },
            20000));
    }
    void publish(const QByteArray& feed, const QByteArray& signature) {
        server.documents[kHttpsFeedPath] = feed;
        server.documents[std::string(kHttpsFeedPath) + ".sig"] = signature;
    }

    static TestCertificates* certificates_;
    FeedSigner signer;
    DocumentServer server{certificates_};
    std::vector<std::optional<UpdateInformation>> updates;
    std::vector<UpdateError> errors;
};

TestCertificates* HttpsUpdateCheckTest::certificates_ = nullptr;

TEST_F(HttpsUpdateCheckTest, ANewerSignedReleaseIsAvailable) {
    const QByteArray feed = releaseFeed({{"130", "1.3.0"}}, 123456);
    publish(feed, signer.signatureBase64(feed));
    check(server.address("https", kHttpsFeedPath));
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_TRUE(updates[0]);
    EXPECT_EQ(updates[0]->displayVersion, "1.3.0");
    EXPECT_EQ(updates[0]->size, 123456);
    EXPECT_TRUE(errors.empty());
    // The order matters too: the feed is fetched first and its signature second, with no other
    // request.
    EXPECT_EQ(server.requests, (std::vector<std::string>{kHttpsFeedPath, std::string(kHttpsFeedPath) + ".sig"}));
}

TEST_F(HttpsUpdateCheckTest, NoNewerReleaseIsUpToDate) {
    const QByteArray feed = releaseFeed({{"100", "1.0.0"}, {"90", "0.9.0"}});
    publish(feed, signer.signatureBase64(feed));
    check(server.address("https", kHttpsFeedPath));
    ASSERT_EQ(updates.size(), 1u);
    // Up to date is one entry without a value, distinct from an empty list, which would mean no
    // answer came.
    EXPECT_FALSE(updates[0]);
    EXPECT_TRUE(errors.empty());
}

TEST_F(HttpsUpdateCheckTest, AFeedSignedByAnotherKeyIsAnError) {
    const QByteArray feed = releaseFeed({{"130", "1.3.0"}});
    // The temporary signer has a key pair of its own, while check() hands the controller the
    // fixture's public key. The signature is therefore well formed but belongs to another key.
    publish(feed, FeedSigner().signatureBase64(feed));
    check(server.address("https", kHttpsFeedPath));
    EXPECT_TRUE(updates.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].localizedDescription.find("not trusted"), std::string::npos);
}

// Feed and signature are correct here, leaving the server's certificate as the only reason to
// refuse. The controller is built by hand because check() would pass the test's authority to the
// transport.
TEST_F(HttpsUpdateCheckTest, AServerTheClientDoesNotTrustIsAnError) {
    const QByteArray feed = releaseFeed({{"130", "1.3.0"}});
    publish(feed, signer.signatureBase64(feed));
    UpdateController::Services services;
    services.transport = std::make_shared<HttpsFeedTransport>();  // the system's authorities only
    const std::string address = server.address("https", kHttpsFeedPath);
    services.feedAddress = [address] { return address; };
    services.publicKey = [this] { return signer.publicKeyBase64(); };
    services.runningVersion = "100";
    services.lastCheck = [] { return std::optional<Date>(); };
    services.recordCheck = [](Date) {};
    auto controller = UpdateController::make(std::move(services));
    auto sub = controller->updateErrorSubject().sink([this](const UpdateError& error) { errors.push_back(error); });
    controller->checkForUpdateInformation();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            ui::MainQueueHost::drainNow();
            // Only an error ends this wait; a check that succeeded would run into the time limit
            // and fail.
            return !errors.empty();
        },
        20000));
    // The connection is refused during the TLS handshake, before an HTTP request could be sent.
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(HttpsUpdateCheckTest, ARedirectToPlainHttpIsNotFollowed) {
    DocumentServer plain(nullptr);
    const QByteArray feed = releaseFeed({{"130", "1.3.0"}});
    plain.documents[kHttpsFeedPath] = feed;
    // The plain server offers a properly signed newer release, so following the redirect would
    // show up as an update and as a request there.
    plain.documents[std::string(kHttpsFeedPath) + ".sig"] = signer.signatureBase64(feed);
    server.redirects[kHttpsFeedPath] = plain.address("http", kHttpsFeedPath);
    check(server.address("https", kHttpsFeedPath));
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(plain.requests.empty());
}

TEST(HttpFeedTest, APlainHttpFeedIsRefusedBeforeAnyConnection) {
    DocumentServer plain(nullptr);
    const QByteArray feed = releaseFeed({{"130", "1.3.0"}});
    plain.documents[kHttpsFeedPath] = feed;
    HttpsFeedTransport transport;
    std::optional<FeedFetch> fetched;
    // The callback has to run inside fetch(): the assertion below comes before any event
    // processing.
    transport.fetch(plain.address("http", kHttpsFeedPath), [&fetched](FeedFetch result) { fetched = result; });
    // Refused at once, without waiting for anything.
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(fetched->body);
    EXPECT_NE(fetched->problem.find("only https is accepted"), std::string::npos);
    // Gives a connection that had been opened after all the chance to reach the server before its
    // requests are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(plain.requests.empty());
}
