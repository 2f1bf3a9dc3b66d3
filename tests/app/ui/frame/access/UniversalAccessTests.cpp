// The accessibility and appearance observer against a private bus with a small
// portal and accessibility-bus status: the first read, changes announced by the
// system, and what is posted for each.
#include "app/ui/frame/access/UniversalAccess.h"

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/app/ui/frame/access/FakeDesktop.h"

namespace kestovar::ui {
namespace {

using test::FakePortal;
using test::mainQueueUntil;

// Records each notification by name with the observer's value at that moment.
struct Posted {
    explicit Posted(const UniversalAccess& access) {
        auto& center = NotificationCenter::defaultCenter();
        observations.push_back(center.addObserver(kIncreaseContrastChangedNotification, nullptr, [&] {
            seen.push_back("contrast=" + std::string(access.increaseContrast() ? "on" : "off"));
        }));
        observations.push_back(center.addObserver(kVoiceOverChangedNotification, nullptr, [&] {
            seen.push_back("voiceOver=" + std::string(access.voiceOverRunning() ? "on" : "off"));
        }));
        observations.push_back(center.addObserver(kInterfaceStyleChangedNotification,
                                                  nullptr, [&] { seen.push_back("style=" + access.interfaceStyle()); }));
    }
    std::vector<std::string> seen;
    std::vector<Cancellable> observations;
};

using UniversalAccessOnBus = test::BusFixture;

// The fake portal reports reduced motion on: once it shows, the first read is in,
// and the bus has the observer's subscriptions (they were sent before the read).
bool firstReadDone(const UniversalAccess& access) {
    return mainQueueUntil([&] { return access.reduceMotion(); });
}

TEST_F(UniversalAccessOnBus, TheFirstReadTakesTheSystemSettingsAndAnnouncesWhatDiffers) {
    FakePortal portal(bus, /*colorScheme dark*/ 1, /*contrast high*/ 1, /*screenReader*/ true);
    ASSERT_TRUE(portal.ok());
    UniversalAccess access(client);
    Posted posted(access);
    ASSERT_TRUE(mainQueueUntil([&] { return posted.seen.size() == 3; }));
    EXPECT_EQ(access.interfaceStyle(), "Dark");
    EXPECT_TRUE(access.increaseContrast());
    EXPECT_TRUE(access.voiceOverRunning());
    EXPECT_TRUE(access.reduceMotion());
    EXPECT_FALSE(access.reduceTransparency());
    std::sort(posted.seen.begin(), posted.seen.end());
    EXPECT_EQ(posted.seen, (std::vector<std::string>{"contrast=on", "style=Dark", "voiceOver=on"}));
}

TEST_F(UniversalAccessOnBus, AColourSchemeChangeReachesTheObserver) {
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    UniversalAccess access(client);
    Posted posted(access);
    ASSERT_TRUE(firstReadDone(access));
    // Nothing differs from the defaults: the first read announced nothing.
    EXPECT_TRUE(posted.seen.empty());
    portal.changeSetting("org.freedesktop.appearance", "contrast", 0);
    ASSERT_TRUE(mainQueueUntil([&] { return !posted.seen.empty(); }));
    ASSERT_EQ(posted.seen, (std::vector<std::string>{"contrast=off"}));
    posted.seen.clear();

    // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; each change is announced.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1, "Dark"}, {2, "Light"}, {1, "Dark"}, {1, "Dark"}, {0, "Light"}};
    for (const auto& [scheme, style] : cases) {
        posted.seen.clear();
        portal.changeSetting("org.freedesktop.appearance", "color-scheme", scheme);
        ASSERT_TRUE(mainQueueUntil([&] { return !posted.seen.empty(); })) << scheme;
        EXPECT_EQ(posted.seen, (std::vector<std::string>{"style=" + style})) << scheme;
        EXPECT_EQ(access.interfaceStyle(), style) << scheme;
    }
}

// The desktop's settings service is a peer like any other: a value of the wrong type is logged
// escaped and cut, so a huge or multi-line text makes one bounded line.
TEST_F(UniversalAccessOnBus, AnUnexpectedSettingIsLoggedOnOneBoundedLine) {
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    UniversalAccess access(client);
    ASSERT_TRUE(firstReadDone(access));
    LogCapture logs;
    portal.changeSettingToText("org.freedesktop.appearance", "color-scheme",
                               "dark\nforged line " + std::string(1 << 20, 'x'));
    ASSERT_TRUE(mainQueueUntil([&] { return logs.count("has an unexpected value") == 1; }));
    for (const auto& line : logs.messages()) {
        if (line.find("has an unexpected value") == std::string::npos) continue;
        EXPECT_LT(line.size(), 1024u);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_EQ(access.interfaceStyle(), "Light") << "a text changes nothing";
}

TEST_F(UniversalAccessOnBus, ContrastAndScreenReaderChangesArePostedAndReducedMotionIsNot) {
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    UniversalAccess access(client);
    Posted posted(access);
    std::vector<bool> motion;
    Cancellable motionSink = access.reduceMotionPublisher().sink([&](bool on) { motion.push_back(on); });
    ASSERT_TRUE(firstReadDone(access));

    portal.changeSetting("org.freedesktop.appearance", "reduced-motion", 0);
    // Another namespace and an unknown key are not ours.
    portal.changeSetting("org.gnome.desktop.interface", "color-scheme", 1);
    portal.changeSetting("org.freedesktop.appearance", "accent-color", 1);
    portal.changeSetting("org.freedesktop.appearance", "contrast", 1);
    ASSERT_TRUE(mainQueueUntil([&] { return !posted.seen.empty(); }));
    EXPECT_EQ(posted.seen, (std::vector<std::string>{"contrast=on"}));
    EXPECT_TRUE(access.increaseContrast());
    EXPECT_EQ(access.interfaceStyle(), "Light");
    EXPECT_FALSE(access.reduceMotion());
    EXPECT_EQ(motion, (std::vector<bool>{false, true, false}));

    posted.seen.clear();
    portal.setScreenReader(true);
    ASSERT_TRUE(mainQueueUntil([&] { return !posted.seen.empty(); }));
    EXPECT_EQ(posted.seen, (std::vector<std::string>{"voiceOver=on"}));
    EXPECT_TRUE(access.voiceOverRunning());
}

// The first read answered after a change signal must not take back the change.
TEST_F(UniversalAccessOnBus, AChangeThatOvertakesTheFirstReadStands) {
    FakePortal portal(bus, /*colorScheme light*/ 2, /*contrast*/ 0, false);
    ASSERT_TRUE(portal.ok());
    portal.holdReads();
    UniversalAccess access(client);
    Posted posted(access);
    ASSERT_TRUE(testing::eventually([&] { return portal.heldReads() == 1; }));

    portal.changeSetting("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(mainQueueUntil([&] { return access.interfaceStyle() == "Dark"; }));
    portal.releaseReads();
    ASSERT_TRUE(firstReadDone(access));
    EXPECT_EQ(access.interfaceStyle(), "Dark");
    EXPECT_EQ(posted.seen, (std::vector<std::string>{"style=Dark"}));
}

TEST_F(UniversalAccessOnBus, WithoutThePortalTheDefaultsStay) {
    UniversalAccess access(client);
    Posted posted(access);
    // The failed reads come back on the main queue; after them nothing has changed.
    bool pinged = false;
    client->callAsync({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.Settings", "ReadAll", {}},
                      [&](const dbus::Reply&) { pinged = true; }, DispatchQueue::main());
    ASSERT_TRUE(mainQueueUntil([&] { return pinged; }));
    EXPECT_TRUE(posted.seen.empty());
    EXPECT_EQ(access.interfaceStyle(), "Light");
    EXPECT_FALSE(access.increaseContrast());
    EXPECT_FALSE(access.voiceOverRunning());
}

TEST(UniversalAccessTest, WithoutABusTheSettersActAsSystemChanges) {
    UniversalAccess access(nullptr);
    Posted posted(access);
    EXPECT_EQ(access.interfaceStyle(), "Light");
    access.setInterfaceStyle("Dark");
    access.setIncreaseContrast(true);
    access.setVoiceOverRunning(true);
    access.setReduceTransparency(true);
    access.setReduceMotion(true);
    EXPECT_EQ(posted.seen, (std::vector<std::string>{"style=Dark", "contrast=on", "voiceOver=on"}));
    EXPECT_TRUE(access.reduceTransparency());
    EXPECT_TRUE(access.reduceMotion());
}

TEST(UniversalAccessTest, TheSharedObserverCanBeReplaced) {
    auto mine = std::make_shared<UniversalAccess>(nullptr);
    UniversalAccess::setShared(mine);
    EXPECT_EQ(&UniversalAccess::shared(), mine.get());
    UniversalAccess::setShared(nullptr);
}

}  // namespace
}  // namespace kestovar::ui
