#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "TimeChangeTestSupport.h"
#include "platform/timechange/SystemTimeWatcher.h"
#include "platform/timechange/ZoneFileWatch.h"

namespace kestovar::testing {
namespace {

constexpr auto zoneChange = kSystemTimeZoneDidChangeNotification;
constexpr auto clockChange = kSystemClockDidChangeNotification;

// Waits (at most 10 s) until the watcher's bus subscription settled.
SystemTimeWatcher::BusState settledBusState(const SystemTimeWatcher& watcher) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watcher.busState() == SystemTimeWatcher::BusState::connecting && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return watcher.busState();
}

class SystemTimeWatcherTest : public ::testing::Test {
protected:
    SystemTimeWatcherTest() {
        std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
    }

    TempFolder folder;
    // No bus here unless a test brings its own: the machine's would add its own announcements.
    ScopedEnv noBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string()};
    std::filesystem::path link = folder.path() / "localtime";
    NotificationCenter center;
    ChangeRecorder recorder{center};
};

TEST_F(SystemTimeWatcherTest, ReplacingTheZoneLinkPostsAZoneChange) {
    SystemTimeWatcher watcher(link, center);
    ASSERT_TRUE(watcher.watchesZoneFile());
    EXPECT_EQ(settledBusState(watcher), SystemTimeWatcher::BusState::unavailable);

    replaceLink(link, "/usr/share/zoneinfo/Asia/Tokyo");
    EXPECT_EQ(recorder.waitFor(zoneChange, 1), 1);

    // Neither another file of the folder nor a new link to the same zone is a change;
    // the next real change is the second one posted.
    std::ofstream(folder.path() / "adjtime") << "0.0 0 0.0\n";
    replaceLink(link, "../usr/share/zoneinfo/Asia/Tokyo");
    replaceLink(link, "/usr/share/zoneinfo/Europe/Paris");
    EXPECT_EQ(recorder.waitFor(zoneChange, 2), 2);
    EXPECT_EQ(recorder.count(zoneChange), 2);
    EXPECT_EQ(recorder.count(clockChange), 0);
}

TEST_F(SystemTimeWatcherTest, AZoneFileRemovedAndWrittenAgainIsSeen) {
    SystemTimeWatcher watcher(link, center);
    std::filesystem::remove(link);  // no zone file: the C library takes UTC
    EXPECT_EQ(recorder.waitFor(zoneChange, 1), 1);
    std::ofstream(link) << "TZif";  // a plain copy of a zone
    EXPECT_EQ(recorder.waitFor(zoneChange, 2), 2);
}

TEST_F(SystemTimeWatcherTest, SettingTheClockPostsAClockChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting the clock needs root";
    SystemTimeWatcher watcher(link, center);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::clock_settime(CLOCK_REALTIME, &now) != 0) {
        if (errno == EPERM) GTEST_SKIP() << "setting the clock is not permitted here (no CAP_SYS_TIME, a container?)";
        FAIL() << "clock_settime: " << std::strerror(errno);
    }
    EXPECT_EQ(recorder.waitFor(clockChange, 1), 1);
    EXPECT_EQ(recorder.count(zoneChange), 0);
}

TEST_F(SystemTimeWatcherTest, NoThreadIsLeftBehind) {
    const int before = threadCount();
    {
        SystemTimeWatcher watcher(link, center);
        settledBusState(watcher);
        EXPECT_EQ(threadCount(), before + 1);
    }
    EXPECT_EQ(threadCount(), before);
    // Nothing is posted once it is gone.
    replaceLink(link, "/usr/share/zoneinfo/Asia/Tokyo");
    SystemTimeWatcher witness(link, center);  // its own first change proves the first one's silence
    replaceLink(link, "/usr/share/zoneinfo/Europe/Paris");
    EXPECT_EQ(recorder.waitFor(zoneChange, 1), 1);
    EXPECT_EQ(recorder.count(zoneChange), 1);
}

TEST_F(SystemTimeWatcherTest, AnUnwatchableFolderLeavesTheZoneFileOut) {
    SystemTimeWatcher watcher(folder.path() / "missing" / "localtime", center);
    EXPECT_FALSE(watcher.watchesZoneFile());
}

TEST(ZoneFileWatch, ZoneNamesOfLinkTargets) {
    using timechange::ZoneFileWatch;
    EXPECT_EQ(ZoneFileWatch::zoneNameOfTarget("/usr/share/zoneinfo/Europe/Berlin"), "Europe/Berlin");
    EXPECT_EQ(ZoneFileWatch::zoneNameOfTarget("../usr/share/zoneinfo/Asia/Tokyo"), "Asia/Tokyo");
    EXPECT_EQ(ZoneFileWatch::zoneNameOfTarget("/usr/share/zoneinfo/posix/Etc/UTC"), "Etc/UTC");
    EXPECT_EQ(ZoneFileWatch::zoneNameOfTarget("/opt/zones/local"), "/opt/zones/local");
}

// systemd-timedated stand-in: owns its name on a private bus and announces a
// new zone the way timedated does.
class FakeTimedate {
public:
    explicit FakeTimedate(const std::string& address, bool ownName = true) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        ready_ = !ownName || sd_bus_request_name(bus_, "org.freedesktop.timedate1", 0) >= 0;
    }
    ~FakeTimedate() { sd_bus_flush_close_unref(bus_); }
    bool ready() const { return ready_; }

    void announceZone(const char* zone) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(bus_, &m, "/org/freedesktop/timedate1", "org.freedesktop.DBus.Properties",
                                            "PropertiesChanged"),
                  0);
        ASSERT_GE(sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.timedate1", 1, "Timezone", "s", zone, 0), 0);
        ASSERT_GE(sd_bus_send(bus_, m, nullptr), 0);
        sd_bus_message_unref(m);
        sd_bus_flush(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

TEST_F(SystemTimeWatcherTest, TimedatedAnnouncingANewZonePostsOnceWithTheLinkReplacement) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    SystemTimeWatcher watcher(link, center);
    ASSERT_EQ(settledBusState(watcher), SystemTimeWatcher::BusState::listening);

    FakeTimedate impostor(bus.address(), false);  // does not own the name: not listened to
    ASSERT_TRUE(impostor.ready());
    impostor.announceZone("America/Chicago");
    FakeTimedate timedated(bus.address());
    ASSERT_TRUE(timedated.ready());
    timedated.announceZone("Asia/Tokyo");
    EXPECT_EQ(recorder.waitFor(zoneChange, 1), 1);

    // The link timedated wrote names the zone already announced: no second post.
    replaceLink(link, "../usr/share/zoneinfo/Asia/Tokyo");
    replaceLink(link, "/usr/share/zoneinfo/Europe/Paris");
    EXPECT_EQ(recorder.waitFor(zoneChange, 2), 2);
    EXPECT_EQ(recorder.count(zoneChange), 2);
}

}  // namespace
}  // namespace kestovar::testing
