// Reduced motion from the desktops' own settings: GNOME's enable-animations and Plasma's animation speed,
// through a small portal on a private bus and through a real kdeglobals file, at start and as they change.
#include "app/ui/frame/access/DesktopMotion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ui/frame/access/UniversalAccess.h"
#include "tests/app/ui/frame/access/FakeDesktop.h"

namespace kestovar::ui {
namespace {

using test::FakePortal;
using test::mainQueueUntil;

// The answer has three states: true for animations off, false for on, and empty when the file does
// not say. Empty must stay apart from false, because it means there is no setting to go by.
TEST(DesktopMotionTest, PlasmasFactorIsReadFromTheKdeGroupOfKdeglobals) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<bool> off;
    };
    // The near misses matter most. "[KDE][Other]" is a nested group and not KDE, the "[$i]" suffix
    // marks a locked entry and is not part of the key, and of 0 followed by 1 the later value
    // counts, so animations are on. A negative or unreadable factor counts as not given.
    const Case cases[] = {
        {"instant", "[KDE]\nAnimationDurationFactor=0\n", true},
        {"written as a real number", "[General]\nfont=x\n\n[KDE]\nAnimationDurationFactor=0.0\n", true},
        {"slower", "[KDE]\nAnimationDurationFactor=2\n", false},
        {"faster", "[KDE]\r\nAnimationDurationFactor = 0.125\r\n", false},
        {"another group's key", "[General]\nAnimationDurationFactor=0\n[KDE]\nSingleClick=false\n", std::nullopt},
        {"a group of that name further down", "[KDE][Other]\nAnimationDurationFactor=0\n", std::nullopt},
        {"locked entry", "[KDE]\nAnimationDurationFactor[$i]=0\n", true},
        {"the last one holds", "[KDE]\nAnimationDurationFactor=0\nAnimationDurationFactor=1\n", false},
        {"not a number", "[KDE]\nAnimationDurationFactor=none\n", std::nullopt},
        {"negative", "[KDE]\nAnimationDurationFactor=-1\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plasmaAnimationsOffInGlobals(c.text), c.off) << c.name;
}

TEST(DesktopMotionTest, GnomesAnimationsSwitchIsReadAsTheSettingsServiceSendsIt) {
    // The sense is reversed: the setting says whether animations are enabled, the function whether
    // they are off. The text forms are accepted as well, and a text that is neither true nor false
    // gives no answer.
    EXPECT_EQ(gnomeAnimationsOff(dbus::Value::boolean(false)), true);
    EXPECT_EQ(gnomeAnimationsOff(dbus::Value::boolean(true)), false);
    EXPECT_EQ(gnomeAnimationsOff(dbus::Value::string("false")), true);
    EXPECT_EQ(gnomeAnimationsOff(dbus::Value::string("maybe")), std::nullopt);
    // The factor may come as text, a real number or an unsigned integer, and zero means off in
    // each of these forms.
    EXPECT_EQ(plasmaFactorIsZero(dbus::Value::string("0")), true);
    EXPECT_EQ(plasmaFactorIsZero(dbus::Value::number(0.5)), false);
    EXPECT_EQ(plasmaFactorIsZero(dbus::Value::uint32(0)), true);
}

// Adds a configuration folder with a kdeglobals file to the private bus, for the tests in which
// UniversalAccess gathers its answer from several sources.
class DesktopMotionOnBus : public test::BusFixture {
protected:
    void SetUp() override {
        test::BusFixture::SetUp();
        // A skip in the base set-up leaves that function alone, so this one has to stop by itself.
        if (IsSkipped()) return;
        std::filesystem::create_directories(configDir());
    }
    std::filesystem::path configDir() const { return dirs.dir.path() / "xdg-config"; }
    void writeGlobals(const std::string& text) {
        // Replaced as KConfig saves: a new file renamed over the old one.
        const auto temporary = configDir() / "kdeglobals.new";
        // The unnamed stream is closed at the end of this statement, so the text is complete
        // before the rename. Both names are in one folder, which makes the rename a single step: a
        // reader finds the old text or the new, not half of one.
        std::ofstream(temporary) << text;
        std::filesystem::rename(temporary, configDir() / "kdeglobals");
    }
    // The portal's first answer has come in and been applied on the main queue.
    bool firstReadDone(FakePortal& portal) {
        if (!mainQueueUntil([&] { return portal.readsAnswered() >= 1; })) return false;
        bool pinged = false;
        // The portal's count tells that it answered, not that the answer was handled here. A
        // further round trip by the same client, with its reply on the same main queue, comes in
        // behind that answer.
        client->callAsync({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}},
                          [&](const dbus::Reply&) { pinged = true; }, DispatchQueue::main());
        return mainQueueUntil([&] { return pinged; });
    }
};

// Debian 12's portal has no reduced-motion; GNOME's portal publishes its interface settings beside it.
TEST_F(DesktopMotionOnBus, GnomesReduceAnimationThroughThePortalAtStartAndWhenItChanges) {
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    // The portal's own reduced-motion is set to no preference, so GNOME's switch alone can account
    // for the result.
    portal.setReducedMotion(0);
    portal.publish("org.gnome.desktop.interface", "enable-animations", false);
    UniversalAccess access(client);
    std::vector<bool> motion;
    // Subscribed before the first answer is handled, so the list also holds the value from before
    // it.
    Cancellable sink = access.reduceMotionPublisher().sink([&](bool on) { motion.push_back(on); });
    ASSERT_TRUE(firstReadDone(portal));
    EXPECT_TRUE(access.reduceMotion()) << "animations off at start";

    portal.changeSettingToBool("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); }));
    portal.changeSettingToBool("org.gnome.desktop.interface", "enable-animations", false);
    ASSERT_TRUE(mainQueueUntil([&] { return access.reduceMotion(); }));
    // The values in order: false on subscribing, true from the first read, false when animations
    // are enabled, true when they are disabled again.
    EXPECT_EQ(motion, (std::vector<bool>{false, true, false, true}));
}

// Each setting that asks for less motion holds it: one turned back does not undo another.
TEST_F(DesktopMotionOnBus, EverySettingAskingForLessMotionCounts) {
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    // Three sources ask for less motion at once: the portal's preference, GNOME's switch and
    // Plasma's factor. They are taken back one after another below.
    portal.setReducedMotion(1);
    portal.publish("org.gnome.desktop.interface", "enable-animations", false);
    portal.publish("org.kde.kdeglobals.KDE", "AnimationDurationFactor", std::string("0"));
    UniversalAccess access(client);
    ASSERT_TRUE(firstReadDone(portal));
    ASSERT_TRUE(access.reduceMotion());

    portal.changeSetting("org.freedesktop.appearance", "reduced-motion", 0);
    portal.changeSettingToBool("org.gnome.desktop.interface", "enable-animations", true);
    // A marker. Reduced motion is expected to stay true, so waiting for it would prove nothing;
    // once this later change of contrast is seen, the two changes sent before it have been handled
    // too.
    portal.changeSetting("org.freedesktop.appearance", "contrast", 1);
    ASSERT_TRUE(mainQueueUntil([&] { return access.increaseContrast(); }));
    EXPECT_TRUE(access.reduceMotion()) << "Plasma's speed is still instant";
    portal.changeSettingToText("org.kde.kdeglobals.KDE", "AnimationDurationFactor", "1");
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); }));
    // With the other two sources withdrawn, one request is enough to turn reduced motion on again.
    portal.changeSetting("org.freedesktop.appearance", "reduced-motion", 1);
    ASSERT_TRUE(mainQueueUntil([&] { return access.reduceMotion(); }));
}

// Without a portal that publishes it, Plasma's speed is read from kdeglobals and followed as it is saved.
TEST_F(DesktopMotionOnBus, PlasmasAnimationSpeedFromKdeglobalsAtStartAndWhenItIsSaved) {
    // Written before UniversalAccess is built, so that the value is found at the start and not as
    // a change.
    writeGlobals("[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor=0\n");
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    portal.setReducedMotion(0);
    UniversalAccess access(client);
    ASSERT_TRUE(firstReadDone(portal));
    EXPECT_TRUE(access.reduceMotion()) << "instant at start";

    writeGlobals("[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor=0.5\n");
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); }));
    writeGlobals("[KDE]\nAnimationDurationFactor=0\n");
    ASSERT_TRUE(mainQueueUntil([&] { return access.reduceMotion(); }));
    // Removing the file must withdraw the request for less motion; the last value read may not
    // linger.
    std::filesystem::remove(configDir() / "kdeglobals");
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); })) << "no file: Plasma's default speed";
}

// A stand-in for GSettings' own program on PATH: it answers `gsettings get org.gnome.desktop.interface
// enable-animations` with the text of the file beside it and counts its calls.
class FakeGSettings {
public:
    FakeGSettings() {
        const auto script = dir_.path() / "gsettings";
        // The call is counted before the arguments are checked, so a call with other arguments
        // shows in the count although it fails. The script finds its files through its own path,
        // whatever the working directory is.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "echo call >>\"$(dirname \"$0\")/calls\"\n"
                                 "[ \"$1 $2 $3\" = 'get org.gnome.desktop.interface enable-animations' ] || exit 1\n"
                                 "cat \"$(dirname \"$0\")/value\"\n";
        // Without the execute permission the search of PATH would pass over the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        set("true");
    }
    void set(const std::string& value) { std::ofstream(dir_.path() / "value") << value << "\n"; }
    int calls() const {
        std::ifstream file(dir_.path() / "calls");
        std::string line;
        // If the program was never called there is no file, the loop reads nothing and the count
        // is 0.
        int n = 0;
        while (std::getline(file, line)) ++n;
        return n;
    }

private:
    testing::TempDir dir_;
    // The folder comes first, so this script is found ahead of an installed gsettings, while the
    // rest of PATH still supplies the cat and dirname it needs.
    const std::string path_ = dir_.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // The order of these three members matters: the path is made from the folder, and this one
    // takes its text from the path.
    testing::ScopedEnv env_{"PATH", path_.c_str()};
};

// dconf's Writer announcing a change under a prefix, as it does for every write.
void announceDconfChange(testing::ServiceThread& dconf, const char* prefix, const char* path) {
    dconf.run([&](sd_bus* b) {
        // "sass" is the prefix, an array of paths and a tag. sd-bus takes an array as its length
        // followed by its elements, hence the 1 before the single path.
        sd_bus_emit_signal(b, "/ca/desrt/dconf/Writer/user", "ca.desrt.dconf.Writer", "Notify", "sass", prefix, 1,
                           path, "tag");
    });
}

// Debian 12's GNOME without a portal publishing its interface settings: GSettings has the answer, and dconf
// tells when it changes.
TEST_F(DesktopMotionOnBus, WithoutThePortalGnomesSettingComesFromGSettingsAndFollowsDconf) {
    FakeGSettings gsettings;
    gsettings.set("false");
    testing::ServiceThread dconf(bus);
    ASSERT_TRUE(dconf.connected());
    FakePortal portal(bus, 0, 0, false);
    ASSERT_TRUE(portal.ok());
    portal.setReducedMotion(0);
    UniversalAccess access(client);
    // Waits for the state itself, because the answer comes from a program that is run and not from
    // the portal's reply.
    ASSERT_TRUE(mainQueueUntil([&] { return access.reduceMotion(); })) << "animations off at start";

    gsettings.set("true");
    // The change is announced in two shapes: here the folder as prefix with the key as path, below
    // the whole key as prefix with an empty path. Both must lead to a new read.
    announceDconfChange(dconf, "/org/gnome/desktop/interface/", "enable-animations");
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); }));
    gsettings.set("false");
    announceDconfChange(dconf, "/org/gnome/desktop/interface/enable-animations", "");
    ASSERT_TRUE(mainQueueUntil([&] { return access.reduceMotion(); }));
    const int calls = gsettings.calls();
    // One call at the start and one for each of the two announcements.
    EXPECT_EQ(calls, 3);

    // Another key's change asks nothing; the next one of ours is read again.
    announceDconfChange(dconf, "/org/gnome/desktop/", "background/picture-uri");
    gsettings.set("true");
    announceDconfChange(dconf, "/org/gnome/desktop/interface/", "enable-animations");
    ASSERT_TRUE(mainQueueUntil([&] { return !access.reduceMotion(); }));
    // The announcement for the background was sent first, so it has had its turn by now; a call
    // for it would make the difference 2.
    EXPECT_EQ(gsettings.calls(), calls + 1);
}

// Each path is joined to the prefix, and the change concerns us if the result is the key or a
// folder above it: "/org/gnome/" with "desktop/interface/" gives the folder that holds the key.
// With no paths the prefix is judged alone, so "/org/gnome/desktop/" counts and its background
// folder does not.
TEST(DesktopMotionTest, OnlyAChangeOfTheAnimationsKeyConcernsUs) {
    EXPECT_TRUE(dconfChangeTouchesAnimations("/org/gnome/desktop/interface/", {"enable-animations"}));
    EXPECT_TRUE(dconfChangeTouchesAnimations("/org/gnome/desktop/interface/enable-animations", {""}));
    EXPECT_TRUE(dconfChangeTouchesAnimations("/org/gnome/", {"desktop/interface/"}));
    EXPECT_TRUE(dconfChangeTouchesAnimations("/org/gnome/desktop/", {}));
    EXPECT_FALSE(dconfChangeTouchesAnimations("/org/gnome/desktop/interface/", {"gtk-theme", "font-name"}));
    EXPECT_FALSE(dconfChangeTouchesAnimations("/org/gnome/desktop/background/", {}));
}

}  // namespace
}  // namespace kestovar::ui
