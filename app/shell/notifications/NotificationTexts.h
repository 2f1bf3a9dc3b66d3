#pragma once
// The notifications the controller posts, built from plain values: when each
// kind is wanted, its texts, actions, sound and icon. No state, no posting.
#include <optional>
#include <string>

#include "app/activation/ActivationStatus.h"
#include "app/sessions/SessionsStatus.h"
#include "app/shell/notifications/DesktopNotification.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar::notification_texts {

inline constexpr const char* kActivationCategory = "ACTIVATION";
inline constexpr const char* kDeactivationCategory = "DEACTIVATION";
inline constexpr const char* kAppBlockCategory = "APP_BLOCK";
inline constexpr const char* kErrorCategory = "ERROR";
inline constexpr const char* kTurnOnAction = "TURN_ON_ACTION";
inline constexpr const char* kTurnOffAction = "TURN_OFF_ACTION";
inline constexpr const char* kAllowAction = "ALLOW_ACTION";
inline constexpr const char* kUnlockAction = "UNLOCK_ACTION";


// A newly reached threshold is announced only when the profile asks for it:
// the warning by its warning action, the alarm by its threshold action.
bool thresholdWanted(ThresholdType reached, const ActivationStatus& activation);

// Absent when the threshold is not wanted.
std::optional<DesktopNotification> threshold(ThresholdType reached, const ActivationStatus& activation,
                                             const SessionsStatus& session, ProfileType profileType);

// Filtering switched on or off: title by schedule, profile and network; "Turn Off" or "Turn On".
DesktopNotification activation(const ActivationStatus& status);

// An application was blocked; `parentName` is its top-level application's name when it is a child.
DesktopNotification appBlocked(const std::string& bundleId, const std::string& name,
                               const std::optional<std::string>& parentName, std::optional<NotificationImage> icon);

// The filter stopped or its connection broke; absent for any other state.
std::optional<DesktopNotification> filterError(NEConnectionMonitor::State state);

// The connection states that show the error icon and post the error notification.
bool connectionBroken(NEConnectionMonitor::State state);

// "%@ has been blocked", for speech.
std::string blockedAnnouncement(const std::string& name);

}  // namespace kestovar::notification_texts
