#pragma once
// The desktops' own "less motion" settings, beside the portal's reduced-motion:
// GNOME's enable-animations (off asks for less) and Plasma's animation speed
// (AnimationDurationFactor 0 in kdeglobals' [KDE] group: "instant"). Debian 12's
// portal publishes neither under org.freedesktop.appearance.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbus/Value.h"

namespace kestovar::ui {

inline constexpr std::string_view kGnomeInterfaceNamespace = "org.gnome.desktop.interface";
inline constexpr std::string_view kGnomeAnimationsKey = "enable-animations";
// The KDE portal publishes each kdeglobals group as a namespace of its own.
inline constexpr std::string_view kPlasmaGlobalsNamespace = "org.kde.kdeglobals.KDE";
inline constexpr std::string_view kPlasmaAnimationFactorKey = "AnimationDurationFactor";

// Which desktop setting asks for less motion, each as last read; none until read.
struct MotionSources {
    bool portal = false;
    bool gnome = false;
    bool plasma = false;
    bool reduced() const { return portal || gnome || plasma; }
};

// enable-animations as a boolean (or a number, or "true"/"false"): true when animations are off.
std::optional<bool> gnomeAnimationsOff(const dbus::Value& value);
// The factor as a number or as the text kdeglobals holds: true when it is 0.
std::optional<bool> plasmaFactorIsZero(const dbus::Value& value);
std::optional<bool> plasmaFactorIsZero(std::string_view text);
// The factor in a kdeglobals file's text: its [KDE] group's AnimationDurationFactor; absent when unset or unreadable.
std::optional<bool> plasmaAnimationsOffInGlobals(std::string_view kdeglobals);
// GNOME's setting as GSettings holds it, for a desktop whose portal does not publish it: `gsettings get`
// (found on PATH, run without a shell) says "true" or "false". Absent without gsettings or the schema. Blocks
// while the program runs: for a background queue.
std::optional<bool> gsettingsAnimationsOff();
// Whether a change dconf announces (its Writer's Notify: a prefix and the paths under it) touches enable-animations.
bool dconfChangeTouchesAnimations(const std::string& prefix, const std::vector<std::string>& paths);

// $XDG_CONFIG_HOME/kdeglobals, else ~/.config/kdeglobals; empty without either.
std::filesystem::path kdeglobalsPath();

}  // namespace kestovar::ui
