/*
 * Gathers the desktop's appearance and accessibility settings into published values. The
 * constructor first subscribes to changes, then starts the first reads, and their answers are
 * handled on the main queue. Portal values pass through applySetting, which sends them to the
 * appearance or the desktop branch; GSettings and kdeglobals feed the same motion flags directly.
 * Reduce motion is the sum of three such flags, while the other settings have one source each.
 * Since a first read may answer after a newer change signal, changedKeys_ and screenReaderChanged_
 * record what a signal has set, and the late answer is dropped.
 */
#include "app/ui/frame/access/UniversalAccess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/defaults/FileWatcher.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "platform/notify/NotificationCenter.h"

namespace kestovar::ui {
namespace {

const Logger& universalAccessLog() {
    static const Logger log("UniversalAccess");
    return log;
}

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr const char* kContrastKey = "contrast";
constexpr const char* kReducedMotionKey = "reduced-motion";

constexpr const char* kAccessibilityBusName = "org.a11y.Bus";
constexpr const char* kAccessibilityBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kScreenReaderProperty = "ScreenReaderEnabled";

// The portal's color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr std::int64_t kPreferDark = 1;
// contrast 1 and reduced-motion 1: the user asked for it.
constexpr std::int64_t kAsked = 1;

// Guards the slot only, not the observer in it. shared() builds the observer while holding this
// lock, so nothing the constructor runs may call shared() or setShared().
std::mutex sharedMutex;
std::shared_ptr<UniversalAccess>& sharedSlot() {
    static std::shared_ptr<UniversalAccess> slot;
    return slot;
}

}  // namespace

// What the bus callbacks reach; cut off when the observer goes.
struct UniversalAccess::Watch {
    // Callbacks hold the Watch weakly and reach the observer through this pointer, so each one has
    // to lock the Watch and then test the pointer before use.
    UniversalAccess* owner = nullptr;
    dbus::Subscription settingChanged;
    dbus::Subscription statusChanged;
    dbus::Subscription dconfChanged;
    std::unique_ptr<FileWatcher> plasmaGlobals;
};

UniversalAccess::UniversalAccess(std::shared_ptr<dbus::Connection> sessionBus)
    : bus_(std::move(sessionBus)), watch_(std::make_shared<Watch>()) {
    watch_->owner = this;
    // Without a bus the constructor ends here, so kdeglobals is neither read nor watched and the
    // defaults stay until a setter is called.
    if (!bus_) return;
    std::weak_ptr<Watch> weak = watch_;
    // Subscribed before the first read, so no change falls between the two. Every namespace: the
    // desktops' own ones carry their motion settings.
    dbus::MatchRule rule{kPortalName, kPortalPath, kSettingsInterface, "SettingChanged", std::nullopt};
    watch_->settingChanged = bus_->subscribe(
        rule,
        [weak](const dbus::Signal& signal) {
            auto watch = weak.lock();
            // The signal carries namespace, key and new value; a shorter one is ignored, as the
            // lines below index all three.
            if (!watch || !watch->owner || signal.arguments.size() < 3) return;
            const std::string* ns = signal.arguments[0].text();
            const std::string* key = signal.arguments[1].text();
            if (!ns || !key) return;
            watch->owner->applySetting(*ns, *key, signal.arguments[2], true);
        },
        DispatchQueue::main());
    // dconf, GSettings' store on GNOME, tells each change of a key on the session bus.
    dbus::MatchRule dconf{std::nullopt, "/ca/desrt/dconf/Writer/user", "ca.desrt.dconf.Writer", "Notify", std::nullopt};
    watch_->dconfChanged = bus_->subscribe(
        dconf,
        [weak](const dbus::Signal& signal) {
            auto watch = weak.lock();
            // Once the portal has supplied GNOME's setting, dconf's notices are ignored, so the
            // two sources do not compete.
            if (!watch || !watch->owner || watch->owner->gnomeFromPortal_ || signal.arguments.size() < 2) return;
            const std::string* prefix = signal.arguments[0].text();
            const auto paths = signal.arguments[1].textList();
            // The notice names only paths, not values, so the setting has to be read again.
            if (prefix && paths && dconfChangeTouchesAnimations(*prefix, *paths)) watch->owner->readGSettings();
        },
        DispatchQueue::main());
    // Plasma writes its animation speed to kdeglobals; its portal may not be there to tell.
    if (const auto globals = kdeglobalsPath(); !globals.empty()) {
        // The watcher's callback only queues the work: the flags and published values belong to
        // the main thread, whichever thread the watcher calls from.
        watch_->plasmaGlobals = std::make_unique<FileWatcher>(globals, [weak] {
            DispatchQueue::main()->async([weak] {
                if (auto watch = weak.lock(); watch && watch->owner) watch->owner->readPlasmaGlobals();
            });
        });
        readPlasmaGlobals();
    }
    watch_->statusChanged = bus_->subscribePropertiesChanged(
        kAccessibilityBusName, kAccessibilityBusPath, kStatusInterface,
        [weak](const dbus::PropertiesChange& change) {
            auto watch = weak.lock();
            if (!watch || !watch->owner) return;
            UniversalAccess& self = *watch->owner;
            // A properties change either carries the new value or merely lists the name as
            // invalidated. In the second case the value has to be fetched with a call of its own.
            if (const dbus::Value* value = change.changed.find(kScreenReaderProperty)) {
                // Set before the value is applied, so that a first read still under way cannot put
                // the older state back.
                self.screenReaderChanged_ = true;
                self.setVoiceOverRunning(value->toBool().value_or(false));
            } else {
                for (const auto& name : change.invalidated)
                    if (name == kScreenReaderProperty) {
                        self.screenReaderChanged_ = true;
                        self.readScreenReader(false);
                    }
            }
        },
        DispatchQueue::main());
    // Both calls return at once; until their answers come, the getters give the defaults or what a
    // signal has set.
    readAppearance();
    readScreenReader(true);
}

UniversalAccess::~UniversalAccess() {
    // Cleared first: a callback already queued on the main queue then finds no owner and does
    // nothing, even if it runs after the subscriptions are cancelled.
    watch_->owner = nullptr;
    watch_->plasmaGlobals.reset();
    watch_->settingChanged.cancel();
    watch_->statusChanged.cancel();
    watch_->dconfChanged.cancel();
}

// The reference does not keep the observer alive. It holds only while the slot, or another owner,
// still has that observer, which setShared may end.
UniversalAccess& UniversalAccess::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) {
        std::string error;
        auto bus = sessionBus(&error);
        if (!bus) universalAccessLog().notice("No session bus, accessibility settings stay at their defaults: {}", error);
        slot = std::make_shared<UniversalAccess>(std::move(bus));
    }
    return *slot;
}

void UniversalAccess::setShared(std::shared_ptr<UniversalAccess> access) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(access);
}

std::shared_ptr<dbus::Connection> UniversalAccess::sessionBus(std::string* error) {
    std::string address;
    // A non-empty address in the environment decides alone: if it cannot be opened, the runtime
    // directory is not tried. Otherwise XDG_RUNTIME_DIR "/run/user/1000" gives
    // "unix:path=/run/user/1000/bus", provided that socket exists.
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
        address = env;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const auto socket = std::filesystem::path(runtime) / "bus";
        // With an error code the existence test does not throw; a directory that cannot be
        // examined counts as having no socket.
        std::error_code ec;
        if (std::filesystem::exists(socket, ec)) address = "unix:path=" + socket.string();
    }
    if (address.empty()) {
        if (error) *error = "no session bus address";
        return nullptr;
    }
    return dbus::Connection::open(address, error);
}

void UniversalAccess::setIncreaseContrast(bool on) {
    // Stored before the post, so a listener that asks the getter on being notified sees the new
    // value. The other posting setters keep this order too.
    increaseContrast_ = on;
    NotificationCenter::defaultCenter().post(kIncreaseContrastChangedNotification);
}

void UniversalAccess::setVoiceOverRunning(bool on) {
    voiceOverRunning_ = on;
    NotificationCenter::defaultCenter().post(kVoiceOverChangedNotification);
}

void UniversalAccess::setInterfaceStyle(std::string style) {
    interfaceStyle_ = std::move(style);
    NotificationCenter::defaultCenter().post(kInterfaceStyleChangedNotification);
}

void UniversalAccess::setReduceTransparency(bool on) { reduceTransparency_ = on; }

void UniversalAccess::setReduceMotion(bool on) { reduceMotion_ = on; }

void UniversalAccess::applySetting(const std::string& ns, const std::string& key, const dbus::Value& value,
                                   bool fromChange) {
    // One name for each setting, as in "org.freedesktop.appearance contrast". If a signal sets
    // contrast to 1 and the first read then answers with an older 0, the name is found and the 0
    // is dropped.
    const std::string name = ns + ' ' + key;
    if (fromChange) {
        changedKeys_.insert(name);
    } else if (changedKeys_.count(name)) {
        return;
    }
    if (ns == kAppearanceNamespace)
        applyAppearance(key, value, fromChange);
    else
        applyDesktopSetting(ns, key, value, fromChange);
}

void UniversalAccess::applyDesktopSetting(const std::string& ns, const std::string& key, const dbus::Value& value,
                                          bool fromChange) {
    std::optional<bool> off;
    bool* source = nullptr;
    if (ns == kGnomeInterfaceNamespace && key == kGnomeAnimationsKey) {
        // This also stops GSettings answers still on their way, since readGSettings tests the flag
        // again before it applies one.
        gnomeFromPortal_ = true;
        off = gnomeAnimationsOff(value);
        source = &motion_.gnome;
    } else if (ns == kPlasmaGlobalsNamespace && key == kPlasmaAnimationFactorKey) {
        off = plasmaFactorIsZero(value);
        source = &motion_.plasma;
    } else {
        return;
    }
    // An unreadable value leaves the flag as it was; it does not count as animations being on.
    if (!off) {
        universalAccessLog().error("Desktop setting {} {} has an unexpected value {}", outside(ns), outside(key),
                                   outside(value.describe()));
        return;
    }
    if (*source == *off && !fromChange) return;
    *source = *off;
    updateReduceMotion();
}

// Writes the same flag as the portal's Plasma value, so whichever source spoke last holds. Runs on
// the main thread, at start and after each notice from the watcher.
void UniversalAccess::readPlasmaGlobals() {
    std::ifstream file(kdeglobalsPath());
    std::optional<bool> off;
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        off = plasmaAnimationsOffInGlobals(text.str());
    }
    // A removed file or key is Plasma's default speed.
    const bool reduced = off.value_or(false);
    if (reduced == motion_.plasma) return;
    motion_.plasma = reduced;
    updateReduceMotion();
}

// Published only when the sum of the settings turns: one of several flipping may change nothing.
void UniversalAccess::readGSettings() {
    std::weak_ptr<Watch> weak = watch_;
    // The program blocks until it ends, so it runs on a background queue and only its result
    // returns to the main one. The observer may be gone by then, hence the weak reference.
    DispatchQueue::global()->async([weak] {
        const auto off = gsettingsAnimationsOff();
        DispatchQueue::main()->async([weak, off] {
            auto watch = weak.lock();
            if (!watch || !watch->owner || !off) return;
            UniversalAccess& self = *watch->owner;
            // Tested here and not only before the start, because the portal may have answered
            // while the program ran.
            if (self.gnomeFromPortal_ || self.motion_.gnome == *off) return;
            self.motion_.gnome = *off;
            self.updateReduceMotion();
        });
    });
}

// Compares the sum with the published value, not with an earlier sum. A value put in directly
// through setReduceMotion therefore lasts only until the next call here that finds it different.
void UniversalAccess::updateReduceMotion() {
    if (motion_.reduced() != reduceMotion()) setReduceMotion(motion_.reduced());
}

void UniversalAccess::applyAppearance(const std::string& key, const dbus::Value& value, bool fromChange) {
    const auto number = value.toInt64();
    if (!number) {
        universalAccessLog().error("Appearance setting {} has an unexpected value {}", outside(key), outside(value.describe()));
        return;
    }
    // A first read announces only what differs from the defaults already in place;
    // a change is announced even when equal, as the system sent it.
    if (key == kColorSchemeKey) {
        // Only 1 gives "Dark"; 0, 2 and any other number give "Light", so having no preference
        // looks the same as preferring light.
        std::string style(*number == kPreferDark ? kInterfaceStyleDark : kInterfaceStyleLight);
        if (fromChange || style != interfaceStyle()) setInterfaceStyle(std::move(style));
    } else if (key == kContrastKey) {
        const bool on = *number == kAsked;
        if (fromChange || on != increaseContrast()) setIncreaseContrast(on);
    } else if (key == kReducedMotionKey) {
        // Only one of the three flags: a portal value of 0 does not switch reduce motion off while
        // GNOME or Plasma still asks for it.
        motion_.portal = *number == kAsked;
        updateReduceMotion();
    }
}

// Fetches all three namespaces in one call. The answer is a dictionary of namespaces, each holding
// a dictionary of keys, and every entry goes through applySetting as a first read.
void UniversalAccess::readAppearance() {
    std::weak_ptr<Watch> weak = watch_;
    dbus::MethodCall readAll{kPortalName, kPortalPath, kSettingsInterface, "ReadAll",
                             {dbus::Value::list({dbus::Value::string(kAppearanceNamespace),
                                                 dbus::Value::string(std::string(kGnomeInterfaceNamespace)),
                                                 dbus::Value::string(std::string(kPlasmaGlobalsNamespace))},
                                                "s")}};
    bus_->callAsync(
        readAll,
        [weak](const dbus::Reply& reply) {
            auto watch = weak.lock();
            if (!watch || !watch->owner) return;
            UniversalAccess& self = *watch->owner;
            if (reply.ok() && !reply.arguments.empty()) {
                const dbus::Value& all = reply.arguments[0];
                for (const auto& ns : all.keys()) {
                    const dbus::Value* settings = all.find(ns);
                    for (const auto& key : settings->keys()) self.applySetting(ns, key, *settings->find(key), false);
                }
                // Decided after the loop, as only then is it known whether the portal publishes
                // GNOME's key.
                if (!self.gnomeFromPortal_) self.readGSettings();
                return;
            }
            // Without a portal answer GSettings is still asked, so GNOME's motion setting works
            // where no portal runs.
            self.readGSettings();
            universalAccessLog().info("Desktop settings not readable, appearance stays as it is: {}",
                          reply.error ? reply.error->message : std::string("empty reply"));
        },
        DispatchQueue::main());
}

// A failed call keeps the current value, while an answer that is not a boolean counts as off.
void UniversalAccess::readScreenReader(bool first) {
    std::weak_ptr<Watch> weak = watch_;
    dbus::MethodCall get{kAccessibilityBusName, kAccessibilityBusPath, "org.freedesktop.DBus.Properties", "Get",
                         {dbus::Value::string(kStatusInterface), dbus::Value::string(kScreenReaderProperty)}};
    bus_->callAsync(
        get,
        [weak, first](const dbus::Reply& reply) {
            auto watch = weak.lock();
            if (!watch || !watch->owner || !reply.ok() || reply.arguments.empty()) return;
            UniversalAccess& self = *watch->owner;
            const bool on = reply.arguments[0].toBool().value_or(false);
            if (!first) {
                // This read follows an invalidation, so it is announced even when the value is the
                // same, as a change that carries its value is.
                self.setVoiceOverRunning(on);
            } else if (!self.screenReaderChanged_ && on != self.voiceOverRunning()) {
                self.setVoiceOverRunning(on);
            }
        },
        DispatchQueue::main());
}

}  // namespace kestovar::ui
