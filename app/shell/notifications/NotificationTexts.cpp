/*
 * Builds complete notifications from status values, choosing title, body and buttons by the state
 * passed in. threshold() and filterError() return nothing when no notice is due, so a caller can
 * hand them each new state without checking first. The action keys set here come back in
 * NotificationsController::responseReceived, so a new button also needs a branch there.
 */
#include "app/shell/notifications/NotificationTexts.h"

#include <vector>

#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::notification_texts {

// The two actions are independent: with a warning action of `none` and an alarm action set, the
// warning passes unannounced and the alarm is still shown.
bool thresholdWanted(ThresholdType reached, const ActivationStatus& activation) {
    switch (reached) {
        case ThresholdType::warning: return activation.limitWarningAction != TrafficLimitAction::none;
        case ThresholdType::alarm: return activation.limitThresholdAction != TrafficLimitAction::none;
        case ThresholdType::none: return false;
    }
    // Reached only by a value that is none of the enumerators above.
    return false;
}

std::optional<DesktopNotification> threshold(ThresholdType reached, const ActivationStatus& activation,
                                             const SessionsStatus& session, ProfileType profileType) {
    if (!thresholdWanted(reached, activation)) return std::nullopt;
    ByteCountFormatter formatter;
    formatter.allowsNonnumericFormatting = false;
    const std::string used = formatter.string(session.volumeAtThresholdReach);
    // Without a limit the total repeats the amount used, so the sentence still has both values:
    // "You have used 2 GB of a total of 2 GB".
    const std::string total = activation.trafficLimit ? formatter.string(*activation.trafficLimit) : used;
    // A name left in the activation status is ignored while the profile type is `none`. A profile
    // without a localized name gets the plain title too.
    const std::optional<std::string> profile =
        profileType != ProfileType::none ? activation.localizedProfileName : std::nullopt;

    DesktopNotification n;
    n.kind = NotificationKind::threshold;
    n.category = "network";
    // Chooses the named form when there is a profile: for "Home" the warning title becomes
    // "Warning (Home)", otherwise "Warning threshold reached". Each form carries its own comment
    // for the lookup.
    const auto title = [&](const char* plain, const char* plainComment, const char* named, const char* namedComment) {
        return profile ? fillLocalizedFormat(localized(named, namedComment), {*profile}) : localized(plain, plainComment);
    };
    if (reached == ThresholdType::warning) {
        n.title = title("Warning threshold reached", "Notification title for data warning threhold", "Warning (%@)",
                        "Notification title for data warning threhold with profile name");
        n.body = fillLocalizedFormat(localized("You have used %@ of a total of %@", "Data warning notification information text"),
                            {used, total});
    } else if (activation.limitThresholdAction == TrafficLimitAction::notifyAndLockdown) {
        // Only an alarm gets this far, because thresholdWanted() has already refused `none`. This
        // text announces the block, so it is kept for the one action that includes a lockdown.
        n.title = title("Lockdown threshold reached", "Notification title for lockdown", "Lockdown (%@)",
                        "Notification title for lockdown with profile name");
        n.body = fillLocalizedFormat(localized("You have used more than %@ of a total of %@, network access will be blocked",
                                      "Data lockdown notification information text"),
                            {used, total});
    } else {
        // Takes the remaining alarm actions; an alarm action of `none` was refused at the top.
        n.title = title("Critical threshold reached", "Notification title for data critical threshold", "Critical (%@)",
                        "Notification title for data critical threshold with profile name");
        n.body = fillLocalizedFormat(localized("You have used %@ of a total of %@, you will soon reach the limit",
                                      "Data critical notification information text"),
                            {used, total});
    }
    // Leaves a debug line when no server is there; activation() and filterError() stay quiet in
    // that case. No actions are set, so there is no button to answer.
    n.logWhenUnauthorized = true;
    return n;
}

DesktopNotification activation(const ActivationStatus& status) {
    const bool on = status.globalFilter;
    DesktopNotification n;
    n.kind = on ? NotificationKind::activation : NotificationKind::deactivation;
    n.category = "network";
    // The schedule takes precedence over the network: with an active schedule, profile "Work" and
    // a known interface, the title is "Enabled on schedule (Work)". The interface name is used
    // only when the schedule is not active.
    if (status.schedulerStatus == SchedulerStatus::active) {
        if (status.localizedProfileName) {
            // The scheduled "Disabled (%@)" names a profile, the other one a network:
            // two keys, so that a translation can tell them apart.
            n.title = on ? fillLocalizedFormat(localized("Enabled on schedule (%@)", "Notification title with schedule, enabled"),
                                      {*status.localizedProfileName})
                         : fillLocalizedFormat(localized("Disabled (%@)", "Notification title with schedule and profile name, disabled"),
                                      {*status.localizedProfileName});
        } else {
            n.title = on ? localized("Enabled on schedule", "Notification title with schedule, no profile, enabled")
                         : localized("Disabled on schedule", "Notification title with schedule, no profile, disabled");
        }
    } else if (status.primaryInterfaceFullDisplayName) {
        n.title = on ? fillLocalizedFormat(localized("Enabled (%@)", "Notification title, enabled"),
                                  {*status.primaryInterfaceFullDisplayName})
                     : fillLocalizedFormat(localized("Disabled (%@)", "Notification title, disabled"),
                                  {*status.primaryInterfaceFullDisplayName});
    } else {
        n.title = on ? localized("Enabled", "Notification title w/o interface name, enabled")
                     : localized("Disabled", "Notification title w/o interface name, disabled");
    }
    if (on) {
        n.categoryIdentifier = kActivationCategory;
        n.body = localized("Only selected apps will be able to access the internet", "Notification informative text, enabled");
        // The button offers the opposite of the state just entered. Its key returns with the
        // answer and makes the controller publish `false` for the global filter.
        n.actions = {{kTurnOffAction, localized("Turn Off", "Notification action button, enabled")}};
    } else {
        n.categoryIdentifier = kDeactivationCategory;
        n.body = localized("All apps can now access the internet", "Notification informative text, disabled");
        n.actions = {{kTurnOnAction, localized("Turn On", "Notification action button, disabled")}};
    }
    return n;
}

DesktopNotification appBlocked(const std::string& bundleId, const std::string& name,
                               const std::optional<std::string>& parentName, std::optional<NotificationImage> icon) {
    DesktopNotification n;
    n.kind = NotificationKind::appBlocked;
    n.categoryIdentifier = kAppBlockCategory;
    n.category = "network";
    // For a child the title names the parent and the body names the child: parent "Browser" and
    // name "Helper" give "Browser has been blocked" above "A child of the app (Helper) tried to
    // access the network".
    n.title = fillLocalizedFormat(localized("%@ has been blocked", "Application blocked notification title"),
                         {parentName ? *parentName : name});
    n.body = parentName ? fillLocalizedFormat(localized("A child of the app (%@) tried to access the network",
                                               "Application child blocked notification informative text"),
                                     {name})
                        : localized("This application tried to access the network",
                                    "Application blocked notification informative text");
    n.actions = {{kAllowAction, localized("Allow", "Application blocked notification allow action button title")}};
    n.image = std::move(icon);
    // The blocked application's own identifier, even when the title names its parent, so "Allow"
    // applies to the child and not to the parent.
    n.bundle = bundleId;
    n.logWhenUnauthorized = true;
    return n;
}

// The controller's error icon uses this test as well, so a state added here changes both the icon
// and the notification.
bool connectionBroken(NEConnectionMonitor::State state) {
    // The monitor reports a connection it gave up on as invalidated.
    return state == NEConnectionMonitor::State::stopped || state == NEConnectionMonitor::State::interrupted ||
           state == NEConnectionMonitor::State::invalidated;
}

std::optional<DesktopNotification> filterError(NEConnectionMonitor::State state) {
    if (!connectionBroken(state)) return std::nullopt;
    DesktopNotification n;
    n.kind = NotificationKind::filterError;
    n.categoryIdentifier = kErrorCategory;
    n.category = "network.error";
    // The only notification built here with a sound. The others leave soundName empty, which the
    // poster turns into a request for silence.
    n.soundName = "dialog-warning";
    // A stopped filter can be enabled again, hence its own text; interrupted and invalidated
    // connections share the one that asks for a restart.
    if (state == NEConnectionMonitor::State::stopped) {
        n.title = localized("Content filter has been externally disabled", "Content filter disabled notification title");
        n.body = localized("Kestovar won't see any traffic until the filter is re-enabled",
                           "Content filter disabled notification body");
    } else {
        n.title = localized("The filter service has encountered a fatal error", "Content filter fatal error notification title");
        n.body = localized("Kestovar needs to be restarted to fix this issue", "Content filter fatal error notification body");
    }
    return n;
}

// The English matches the title in appBlocked(), but the separate comment marks this one as spoken
// text for translators.
std::string blockedAnnouncement(const std::string& name) {
    return fillLocalizedFormat(localized("%@ has been blocked", "App block accessibility annoucement"), {name});
}

}  // namespace kestovar::notification_texts
