/*
 * Runs the notification poster and the controller against a real D-Bus daemon. The rig gives the
 * poster one connection to a private bus and a recording notification server another, and feeds
 * filter and blocked-access events into the controller. What went out is read from the server's
 * recorded calls; what came back is read from the request lists that the rig fills. Messages cross
 * process borders, so a test pumps the main queue and Qt's events until a condition holds before
 * it checks results. The server takes its bus name when a test starts it, so the same rig also
 * covers a desktop without one.
 */
#include "app/shell/notifications/FreedesktopNotifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>

#include <chrono>
#include <functional>

#include "app/shell/notifications/NotificationIcons.h"
#include "app/shell/notifications/NotificationsController.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/notifications/NotificationsFakes.h"
#include "tests/app/shell/notifications/TestNotificationServer.h"
#include "tests/platform/dbus/BusTestSupport.h"

namespace kestovar::notifications_test {
namespace {

// Runs the main queue and Qt's events until `done` holds (at most 20 s: the bus is a real process).
bool waitUntil(const std::function<bool()>& done) {
    // A steady clock, so a change of the system time can neither cut the wait short nor stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so work finished in the last round still
    // counts, and a condition that already holds returns without pumping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Bus messages come in through Qt's events while controller work may sit in the main
        // queue, so each round serves both. The 10 ms are an upper bound, not a sleep: with
        // nothing pending the call returns early.
        ui::MainQueueHost::drainNow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets answers that are under way arrive.
void settle() {
    // A fixed number of rounds, for use where a test expects nothing more to happen and so has no
    // condition to wait for.
    for (int i = 0; i < 20; ++i) {
        ui::MainQueueHost::drainNow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Qt keeps bus connections by name for the whole process and hands back the existing one when a
// name is reused. Counting on across tests keeps names new: the first rig gets app-1 and server-2.
int connectionSerial = 0;

// Each call makes a separate connection with its own unique bus name, so app, server and intruder
// are different senders to the bus although they share one process.
QDBusConnection connectTo(const testing::PrivateBus& bus, const char* role) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                         QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++connectionSerial));
}

// A private bus, the controller posting over it, and a server that may own the name.
class BusRig {
public:
    explicit BusRig(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body"),
                                                QStringLiteral("body-markup")})
        : appConnection_(connectTo(bus, "app")), serverConnection_(connectTo(bus, "server")) {
        // Settings live outside the rig, so values left by an earlier test could carry over. They
        // are written before the controller exists.
        keys::soundType().write(3);
        keys::soundTimeout().write(-1);
        keys::showAccessesInMenuBar().write(true);
        // Constructed but not started: until a test calls start(), the poster finds no server.
        server = std::make_unique<TestNotificationServer>(serverConnection_, std::move(capabilities));
        poster = std::make_shared<FreedesktopNotifications>(appConnection_);
        NotificationsController::Services services;
        services.poster = poster;
        services.popoverShown = [] { return false; };
        // Answers at once with name, icon, parent name and parent icon. The bundle "child" is the
        // one with a parent; any other is an application called appName. The names are read at
        // call time, so a test may change them after building the rig.
        services.bundleSummary = [this](const std::string& bundle, NotificationsController::BundleSummaryCompletion done) {
            done(bundle == "child" ? childName : appName, std::string("icon"),
                 bundle == "child" ? std::optional<std::string>(appName) : std::nullopt, std::nullopt);
        };
        // Sides of unequal length, so that swapped width and height would show in the test of the
        // pixels.
        services.iconImage = [](const std::string&) {
            QImage image(2, 3, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return notificationImage(image);
        };
        services.mainQueue = DispatchQueue::main();
        controller = NotificationsController::make(std::move(services));
        // Without a model the controller posts nothing for a blocked access.
        controller->setPresentationModel(std::make_shared<PresentModel>());
        controller->changeGlobalFilterRequests().sink([this](bool on) { filterRequests.push_back(on); }).store(subscriptions_);
        controller->changeAppStateRequests()
            .sink([this](const AppStateChange& change) { appRequests.push_back(change); })
            .store(subscriptions_);
    }
    // Subscriptions go first because their sinks write into this rig. The controller was given a
    // share in the poster, so it is released before it. Settling comes while the connections are
    // still open, so that deliveries under way can finish.
    ~BusRig() {
        subscriptions_.clear();
        controller.reset();
        poster.reset();
        server.reset();
        settle();
        // Qt's own table keeps a named connection open, so destroying the members alone would not
        // close it.
        QDBusConnection::disconnectFromBus(appConnection_.name());
        QDBusConnection::disconnectFromBus(serverConnection_.name());
    }
    // Checked at the start of each test because a constructor cannot use ASSERT. A bus that did
    // not start then fails here and not as a 20 s timeout later.
    bool ready() const { return bus.running() && appConnection_.isConnected() && serverConnection_.isConnected(); }

    // The change source stays at its default, which lets the controller post the notice; blocked()
    // names manual to prevent exactly that.
    void enabledAutomatically() {
        ActivationStatus status;
        status.globalFilter = true;
        status.primaryInterfaceFullDisplayName = "Wired connection 1";
        controller->activationStatusChanged(status);
        filterOn_ = true;
    }
    // Blocked while filtering is on (switched on by hand first when it is off).
    void blocked(const std::string& bundle) {
        // A manual change posts no notice, so the blocked access is the one call the server sees.
        // Later calls skip this step.
        if (!filterOn_) {
            ActivationStatus status;
            status.globalFilter = true;
            status.changeSource = ActivationStatus::StatusChangeSource::manual;
            controller->activationStatusChanged(status);
        }
        filterOn_ = true;
        controller->blockedAccess(std::make_shared<RuleMatch>(MatchItem(), true, std::nullopt, bundle, FlowVerdict::block));
    }

    // Must stay declared before the connections: their initialisers read its address, and
    // destruction in reverse order closes them while the bus still exists.
    testing::PrivateBus bus;
    std::string appName = "App";
    std::string childName = "Helper";
    std::unique_ptr<TestNotificationServer> server;
    std::shared_ptr<FreedesktopNotifications> poster;
    std::shared_ptr<NotificationsController> controller;
    // Requests are recorded and not carried out: a request to turn filtering off does not come
    // back to the controller as a new status.
    std::vector<bool> filterRequests;
    std::vector<AppStateChange> appRequests;

private:
    QDBusConnection appConnection_;
    QDBusConnection serverConnection_;
    std::vector<Cancellable> subscriptions_;
    // What this rig has told the controller, so a turn-off request leaves it set.
    bool filterOn_ = false;
};

TEST(FreedesktopNotificationsTest, AutomaticChangePostsEnabledWithItsAction) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.server->start());
    rig.enabledAutomatically();
    ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1; }));
    const auto& call = rig.server->calls[0];
    EXPECT_EQ(call.appName, QStringLiteral("Kestovar"));
    EXPECT_EQ(call.summary, QStringLiteral("Enabled (Wired connection 1)"));
    EXPECT_EQ(call.body, QStringLiteral("Only selected apps will be able to access the internet"));
    // The protocol sends actions as one flat list of key and label in turn, so one button makes
    // two entries. The key is what the server sends back.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("TURN_OFF_ACTION"), QStringLiteral("Turn Off")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("network"));
    EXPECT_TRUE(call.hints.value(QStringLiteral("suppress-sound")).toBool());
    // The desktop finds our name and icon through the installed entry.
    EXPECT_EQ(call.appIcon, QStringLiteral("local.kestovar.Kestovar"));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("local.kestovar.Kestovar"));
}

TEST(FreedesktopNotificationsTest, TurnOffFromTheServerRequestsFilteringOff) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.server->start());
    rig.enabledAutomatically();
    // The server records the call before its reply with the id reaches the poster. An answer sent
    // in between would name an id the poster does not know yet, so both sides are awaited.
    ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1 && rig.poster->rememberedCount() == 1; }));
    rig.server->sendActionInvoked(rig.server->calls[0].id, QStringLiteral("TURN_OFF_ACTION"));
    ASSERT_TRUE(waitUntil([&] { return !rig.filterRequests.empty(); }));
    EXPECT_EQ(rig.filterRequests, std::vector<bool>{false});
    EXPECT_TRUE(rig.appRequests.empty());
    // Closed by the server: the id is forgotten.
    rig.server->sendClosed(rig.server->calls[0].id, 2);
    EXPECT_TRUE(waitUntil([&] { return rig.poster->rememberedCount() == 0; }));
}

TEST(FreedesktopNotificationsTest, ForgedAnswersDoNothing) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.server->start());
    rig.blocked("app");
    ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1 && rig.poster->rememberedCount() == 1; }));
    const uint id = rig.server->calls[0].id;
    // Another client of the bus answers for the server, with the real id.
    QDBusConnection intruder = connectTo(rig.bus, "intruder");
    ASSERT_TRUE(intruder.isConnected());
    // Id and key are both genuine here, so the sender is the one thing that tells this answer from
    // a real one.
    TestNotificationServer::sendActionInvoked(intruder, id, QStringLiteral("ALLOW_ACTION"));
    // The server itself, for an id we never posted, and closing one it does not own.
    rig.server->sendActionInvoked(id + 100, QStringLiteral("ALLOW_ACTION"));
    TestNotificationServer::sendActionInvoked(intruder, id, QStringLiteral("ALLOW_ACTION"));
    intruder.send(QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("NotificationClosed"))
                  << id << 2u);
    // A blocking round trip on the intruder's connection. The bus takes one connection's messages
    // in order, so when the reply is here it has already handled the forged signals.
    intruder.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    // Then the real answer, which arrives after the forged ones.
    rig.server->sendActionInvoked(id, QStringLiteral("ALLOW_ACTION"));
    ASSERT_TRUE(waitUntil([&] { return !rig.appRequests.empty(); }));
    // Leaves time for a second request to show up before they are counted.
    settle();
    ASSERT_EQ(rig.appRequests.size(), 1u);
    EXPECT_EQ(rig.appRequests[0], (AppStateChange{"app", true}));
    // The id is still remembered: an answer does not drop it, and the intruder's closing signal
    // was ignored.
    EXPECT_EQ(rig.poster->rememberedCount(), 1u);
    // The rig does not know this connection, so the test closes it itself.
    QDBusConnection::disconnectFromBus(intruder.name());
}

TEST(FreedesktopNotificationsTest, AServerThatLostTheNameIsNotBelieved) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.server->start());
    rig.enabledAutomatically();
    ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1 && rig.poster->rememberedCount() == 1; }));
    LogCapture log;
    // The server gives up the name but keeps its connection. The signal that follows has a good id
    // and key, and ownership is all that has changed.
    rig.server->stop();
    rig.server->sendActionInvoked(rig.server->calls[0].id, QStringLiteral("TURN_OFF_ACTION"));
    // An ignored answer leaves no request to wait for. The log line shows that it was handled,
    // which gives the empty list below its meaning.
    ASSERT_TRUE(waitUntil([&] { return log.contains("it no longer serves notifications"); }));
    EXPECT_TRUE(rig.filterRequests.empty());
    // Back as owner: its answers count again.
    ASSERT_TRUE(rig.server->start());
    // The same id as before: the poster kept it while the name had no owner.
    rig.server->sendActionInvoked(rig.server->calls[0].id, QStringLiteral("TURN_OFF_ACTION"));
    ASSERT_TRUE(waitUntil([&] { return !rig.filterRequests.empty(); }));
    settle();
    EXPECT_EQ(rig.filterRequests, std::vector<bool>{false});
}

TEST(FreedesktopNotificationsTest, OutsideNamesAreEscapedForMarkupBodies) {
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup) capabilities << QStringLiteral("body-markup");
        BusRig rig(capabilities);
        ASSERT_TRUE(rig.ready());
        ASSERT_TRUE(rig.server->start());
        // The two names go to different places: the parent's into the summary, the child's into
        // the body.
        rig.appName = "<b>x</b>";
        rig.childName = "<i>&amp;</i>";
        rig.blocked("child");
        ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1; }));
        const auto& call = rig.server->calls[0];
        // The summary is plain text for every server.
        EXPECT_EQ(call.summary, QStringLiteral("<b>x</b> has been blocked"));
        // The ampersand is escaped as well, so "&amp;" becomes "&amp;amp;" and a server that reads
        // markup shows the name exactly as it was given.
        EXPECT_EQ(call.body, markup ? QStringLiteral("A child of the app (&lt;i&gt;&amp;amp;&lt;/i&gt;) tried to access the network")
                                    : QStringLiteral("A child of the app (<i>&amp;</i>) tried to access the network"));
        EXPECT_EQ(call.actions, (QStringList{QStringLiteral("ALLOW_ACTION"), QStringLiteral("Allow")}));
        // The icon travels as pixels, no file.
        ASSERT_TRUE(call.hints.contains(QStringLiteral("image-data")));
        const QDBusArgument image = call.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        // Three integers, a boolean, two integers and a byte array. The reads below must follow
        // this order.
        EXPECT_EQ(image.currentSignature(), QStringLiteral("(iiibiiay)"));
        int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray data;
        image.beginStructure();
        image >> width >> height >> rowstride >> alpha >> bits >> channels >> data;
        image.endStructure();
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 3);
        EXPECT_EQ(channels, 4);
        // Measured by rowstride and not by 2 * 4 bytes, so padded rows would also pass.
        EXPECT_EQ(data.size(), rowstride * 3);
        // Opaque red as R, G, B, A. The source image is ARGB32, which a little-endian machine
        // stores as B, G, R, A, so bytes passed on unconverted would fail here.
        EXPECT_EQ(QByteArray(data.constData(), 4), QByteArray("\xff\x00\x00\xff", 4));
        EXPECT_FALSE(call.hints.contains(QStringLiteral("image-path")));
    }
}

TEST(FreedesktopNotificationsTest, WithoutAServerNothingIsPostedQuietly) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    // The skip message is written at debug level and would otherwise be filtered out.
    Log::setMinimumLevel(LogLevel::debug);
    LogCapture log;
    for (int i = 0; i < 5; ++i) {
        // Stopped for i = 0, 2 and 4, running for 1 and 3, so the state differs from the round
        // before.
        rig.controller->filterConnectionStatusChanged(i % 2 ? NEConnectionMonitor::State::running
                                                            : NEConnectionMonitor::State::stopped);
        rig.blocked("app" + std::to_string(i));
    }
    // Each blocked notification found no server and said so once, at debug level.
    ASSERT_TRUE(waitUntil([&] { return log.count("Notifications not authorized, skipping…") == 5; }));
    settle();
    Log::setMinimumLevel(LogLevel::info);
    // A desktop without a server is an ordinary case and must not be logged as an error. The
    // comparison relies on the levels being ordered by severity.
    for (const auto& record : log.records()) {
        EXPECT_LT(record.level, LogLevel::error) << record.message;
    }
    EXPECT_EQ(rig.poster->rememberedCount(), 0u);
    // A server that comes later gets what is posted from then on.
    ASSERT_TRUE(rig.server->start());
    rig.blocked("late");
    // One call: the notifications skipped earlier were not kept for later delivery.
    ASSERT_TRUE(waitUntil([&] { return rig.server->calls.size() == 1; }));
    EXPECT_EQ(rig.server->calls[0].summary, QStringLiteral("App has been blocked"));
}

TEST(FreedesktopNotificationsTest, AuthorizedWhileAServerOwnsTheName) {
    BusRig rig;
    ASSERT_TRUE(rig.ready());
    LogCapture log;
    std::vector<std::pair<bool, std::optional<std::string>>> answers;
    // Passes the answer on to the controller as well, because the log lines counted below come
    // from there.
    const auto ask = [&] {
        rig.poster->requestAuthorization([&](bool granted, std::optional<std::string> error) {
            answers.emplace_back(granted, error);
            rig.controller->authorizationRequestCompleted(granted, error);
        });
    };
    ask();
    // The first answer must be in before the server starts, or that request might already find an
    // owner.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(rig.server->start());
    ask();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    // Refused without an error text: a missing server is an answer, not a failure.
    EXPECT_EQ(answers[0], (std::pair<bool, std::optional<std::string>>{false, std::nullopt}));
    EXPECT_EQ(answers[1], (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    EXPECT_EQ(log.count("Notification authorization refused"), 1u);
    EXPECT_EQ(log.count("Notification authorization granted"), 1u);
}

}  // namespace
}  // namespace kestovar::notifications_test
