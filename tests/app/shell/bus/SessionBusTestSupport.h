#pragma once
// A private session bus for the bus object's tests: dbus-daemon with a test
// configuration that lets any user in (so that a caller of another uid can be
// refused by us, not by the bus), a Qt application for QtDBus, calls made from
// a client connection of their own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

extern char** environ;

// Readable failures: Qt's values as Qt's debug output prints them.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& value, std::ostream* os) {
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}

namespace kestovar::bus_test {

// QtDBus needs an application object for the whole binary.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[20] = "test_app_shell_bus";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
inline ::testing::Environment* const qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Runs Qt's events until `done` holds; false after 20 s of real time (a
// guard against a hang, not a timing of anything).
inline bool runEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        // Other users reach the socket through the folder (they may not list it).
        ::chmod(dir_.path().c_str(), 0711);
        std::ofstream(dir_.path() / "session.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_.path() / "socket").string()
                                                    << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string config = "--config-file=" + (dir_.path() / "session.conf").string();
        std::vector<std::string> args = {"dbus-daemon", config, "--nofork", "--nopidfile", "--print-address"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(pipeFds[0]);
            return;
        }
        // The address is printed once the bus listens.
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(pipeFds[0]);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    QString address() const { return QString::fromStdString(address_); }

private:
    testing::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// A connection of its own to the bus; disconnected when it goes.
class BusConnection {
public:
    BusConnection(const PrivateSessionBus& bus, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(bus.address(), name)) {}
    ~BusConnection() { QDBusConnection::disconnectFromBus(name_); }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection& get() { return connection_; }

    // Sends the call and runs Qt's events (the object answers on this thread) until the reply.
    QDBusMessage call(const QDBusMessage& message) {
        QDBusPendingCall pending = connection_.asyncCall(message);
        if (!runEventsUntil([&] { return pending.isFinished(); })) return {};
        // Signals sent before the reply were handed to this thread before the reply finished the
        // call, but the loop may have seen the call finished first: deliver them now.
        QCoreApplication::sendPostedEvents();
        return pending.reply();
    }

private:
    QString name_;
    QDBusConnection connection_;
};

}  // namespace kestovar::bus_test
