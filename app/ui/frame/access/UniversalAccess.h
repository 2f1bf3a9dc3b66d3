#pragma once
// The shared observer of the accessibility and appearance settings that custom-
// drawn controls depend on: increase contrast, the screen reader, reduce
// transparency, reduce motion and the dark or light style. Read from the desktop
// portal's settings and the accessibility bus's status on the session bus; a
// change the system announces is published and posted by name. Reduce motion
// also follows GNOME's and Plasma's own settings (DesktopMotion.h), through the
// portal where it publishes them and from kdeglobals. Main thread only.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/ui/frame/access/DesktopMotion.h"
#include "platform/dbus/Connection.h"
#include "platform/reactive/Published.h"

namespace kestovar::ui {

inline constexpr std::string_view kIncreaseContrastChangedNotification =
    "UniversalAccessIncreaseContrastChangedNotification";
inline constexpr std::string_view kVoiceOverChangedNotification = "UniversalAccessVoiceOverChangeddNotification";
inline constexpr std::string_view kInterfaceStyleChangedNotification = "InterfaceStyleChangedNotification";

inline constexpr std::string_view kInterfaceStyleDark = "Dark";
inline constexpr std::string_view kInterfaceStyleLight = "Light";

class UniversalAccess {
public:
    // Watches the given session bus; without one every setting stays at its
    // default (off, "Light") until set.
    explicit UniversalAccess(std::shared_ptr<dbus::Connection> sessionBus);
    ~UniversalAccess();
    UniversalAccess(const UniversalAccess&) = delete;
    UniversalAccess& operator=(const UniversalAccess&) = delete;

    // The process's observer, watching the session bus; made on first use.
    static UniversalAccess& shared();
    // Replaces the process's observer (tests, or an owner that made its own).
    static void setShared(std::shared_ptr<UniversalAccess> access);
    // The session bus of DBUS_SESSION_BUS_ADDRESS, else of XDG_RUNTIME_DIR/bus; absent when unreachable.
    static std::shared_ptr<dbus::Connection> sessionBus(std::string* error = nullptr);

    bool increaseContrast() const { return increaseContrast_.get(); }
    bool voiceOverRunning() const { return voiceOverRunning_.get(); }
    std::string interfaceStyle() const { return interfaceStyle_.get(); }
    bool reduceTransparency() const { return reduceTransparency_.get(); }
    bool reduceMotion() const { return reduceMotion_.get(); }

    // Each setter acts as a change of the system setting would: it stores the
    // value and posts the setting's notification (reduce transparency and
    // reduce motion post none).
    void setIncreaseContrast(bool on);
    void setVoiceOverRunning(bool on);
    void setInterfaceStyle(std::string style);
    void setReduceTransparency(bool on);
    void setReduceMotion(bool on);

    // Current value first, then every value set.
    AnyPublisher<bool> increaseContrastPublisher() const { return increaseContrast_.publisher(); }
    AnyPublisher<bool> voiceOverRunningPublisher() const { return voiceOverRunning_.publisher(); }
    AnyPublisher<std::string> interfaceStylePublisher() const { return interfaceStyle_.publisher(); }
    AnyPublisher<bool> reduceTransparencyPublisher() const { return reduceTransparency_.publisher(); }
    AnyPublisher<bool> reduceMotionPublisher() const { return reduceMotion_.publisher(); }

private:
    struct Watch;
    // A value of the appearance namespace: from a change signal, or from the first read.
    void applyAppearance(const std::string& key, const dbus::Value& value, bool fromChange);
    // A value of a desktop's own namespace (GNOME's interface, Plasma's globals); others are ignored.
    void applyDesktopSetting(const std::string& ns, const std::string& key, const dbus::Value& value, bool fromChange);
    void applySetting(const std::string& ns, const std::string& key, const dbus::Value& value, bool fromChange);
    void readPlasmaGlobals();
    // GNOME's setting from GSettings, while the portal does not publish it.
    void readGSettings();
    void updateReduceMotion();
    void readAppearance();
    // `first`: the read at start, which a change already received overrides.
    void readScreenReader(bool first);

    Published<bool> increaseContrast_{false};
    Published<bool> voiceOverRunning_{false};
    Published<std::string> interfaceStyle_{std::string(kInterfaceStyleLight)};
    Published<bool> reduceTransparency_{false};
    Published<bool> reduceMotion_{false};

    MotionSources motion_;
    std::shared_ptr<dbus::Connection> bus_;
    std::shared_ptr<Watch> watch_;
    // Keys ("namespace key") a change signal already set: a late first read must not undo them.
    std::set<std::string> changedKeys_;
    bool screenReaderChanged_ = false;
    // The portal sent GNOME's setting: GSettings is not asked.
    bool gnomeFromPortal_ = false;
};

}  // namespace kestovar::ui
