// A second start reopening the running copy, on a private session bus: the
// request reaches the running copy's handler once, a start with no copy
// running hears nothing back, and a caller of another user is refused.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <atomic>
#include <thread>

#include "app/shell/ReopenRequests.h"
#include "platform/log/Log.h"
#include "tests/app/shell/bus/SessionBusTestSupport.h"

namespace kestovar {
namespace {

class ReopenRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(running.get().isConnected());
        ASSERT_TRUE(second.get().isConnected());
    }
    // The running copy: it owns the application's name and serves the object.
    void serve() {
        ASSERT_TRUE(running.get().registerService(QString::fromLatin1(ReopenRequests::serviceName)));
        ASSERT_TRUE(requests.serve());
    }
    // The second start asks from a thread of its own (its call blocks) while this one answers.
    bool askFromSecondStart() {
        std::atomic<bool> finished{false};
        bool answered = false;
        std::thread asker([&] {
            answered = ReopenRequests::askRunningCopy(second.get());
            finished = true;
        });
        const bool ended = bus_test::runEventsUntil([&] { return finished.load(); });
        asker.join();
        EXPECT_TRUE(ended);
        return answered;
    }

    LogCapture log;
    bus_test::PrivateSessionBus bus;
    bus_test::BusConnection running{bus, QStringLiteral("kestovar-reopen-test-running")};
    bus_test::BusConnection second{bus, QStringLiteral("kestovar-reopen-test-second")};
    int reopened = 0;
    ReopenRequests requests{running.get(), [this] { ++reopened; }};
};

TEST_F(ReopenRequestsTest, ASecondStartReopensTheRunningCopyOncePerStart) {
    serve();
    EXPECT_TRUE(askFromSecondStart());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(askFromSecondStart());
    EXPECT_EQ(reopened, 2);
    EXPECT_TRUE(log.contains("AppDelegate", "Reopened by another start"));
}

TEST_F(ReopenRequestsTest, WithNoCopyRunningTheSecondStartHearsNothingBack) {
    EXPECT_FALSE(askFromSecondStart());
    EXPECT_EQ(reopened, 0);
}

TEST_F(ReopenRequestsTest, AnotherUsersRequestIsRefused) {
    serve();
    if (::geteuid() != 0) GTEST_SKIP() << "running a caller as another user needs root";
    for (const char* tool : {"setpriv", "gdbus"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    const auto gdbusAs = [this](bool anotherUser, const QStringList& method) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(environment);
        QStringList command = {QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), QString::fromLatin1(ReopenRequests::serviceName),
                               QStringLiteral("--object-path"), QString::fromLatin1(ReopenRequests::objectPath),
                               QStringLiteral("--method")};
        command += method;
        if (anotherUser)
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")} +
                      command;
        process.start(anotherUser ? QStringLiteral("setpriv") : command.takeFirst(), command);
        if (!process.waitForStarted()) return std::pair<int, QString>{-1, QString()};
        if (!bus_test::runEventsUntil([&] { return process.state() == QProcess::NotRunning; })) process.kill();
        process.waitForFinished();
        return std::pair<int, QString>{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                                       QString::fromUtf8(process.readAllStandardError())};
    };
    // The bus itself must let the other user in, or the test shows nothing of ours.
    if (gdbusAs(true, {QStringLiteral("org.freedesktop.DBus.Peer.Ping")}).first != 0)
        GTEST_SKIP() << "another user cannot reach the test bus";
    const QStringList activate = {QStringLiteral("org.freedesktop.Application.Activate"), QStringLiteral("{}")};
    const auto other = gdbusAs(true, activate);
    EXPECT_NE(other.first, 0);
    EXPECT_TRUE(other.second.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
        << other.second.toStdString();
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(log.contains("AppDelegate", "(uid 65534): not our user"));
    // The same call as our own user goes through.
    EXPECT_EQ(gdbusAs(false, activate).first, 0);
    EXPECT_EQ(reopened, 1);
}

}  // namespace
}  // namespace kestovar
