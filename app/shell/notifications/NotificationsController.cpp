/*
 * Keeps the latest activation, session and connection states and turns their changes into status
 * icons, notifications, sounds and speech. Each status handler compares the new state with the
 * stored one and stores it before updateStatusItemImage(), which reads only stored state. Blocked
 * accesses pass a per-application limiter and then take one of three outputs, chosen by the sound
 * setting. Answers to notifications are published as requests on subjects, not carried out here.
 * Nothing is locked: callbacks are brought to the main queue before they touch members.
 */
#include "app/shell/notifications/NotificationsController.h"

#include "app/shell/notifications/NotificationTexts.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/OutsideText.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace texts = notification_texts;

std::shared_ptr<NotificationsController> NotificationsController::make(Services services) {
    // start() cannot be part of the constructor, because weak_from_this() yields an empty pointer
    // until a shared_ptr owns the object. It should run once, as each call adds its subscriptions
    // again.
    std::shared_ptr<NotificationsController> controller(new NotificationsController(std::move(services)));
    controller->start();
    return controller;
}

NotificationsController::NotificationsController(Services services) : services_(std::move(services)) {
    if (!services_.mainQueue) services_.mainQueue = DispatchQueue::main();
}

void NotificationsController::start() {
    std::weak_ptr<NotificationsController> weak = weak_from_this();
    // The sinks hold a weak pointer because the controller owns the subscriptions; a strong one
    // would form a cycle and keep it alive.
    services_.systemSleeping.receiveOn(services_.mainQueue)
        .sink([weak](bool sleeping) {
            if (auto self = weak.lock()) self->systemSleeping_ = sleeping;
        })
        .store(subscriptions_);
    if (services_.poster) {
        services_.poster->responses()
            .receiveOn(services_.mainQueue)
            .sink([weak](const NotificationResponse& response) {
                if (auto self = weak.lock()) self->responseReceived(response);
            })
            .store(subscriptions_);
    }
}

// Only the model's presence is tested below: until it is set, blocked applications are neither
// spoken nor shown as notifications.
void NotificationsController::setPresentationModel(std::shared_ptr<ShellModel> model) {
    presentationModel_ = std::move(model);
}

void NotificationsController::activationStatusChanged(const ActivationStatus& status) {
    // A reference to the member, so it shows the old status only until the assignment at the end.
    // Every comparison has to come before that.
    const ActivationStatus& stored = currentActivationStatus_;
    const bool changed = status.isFilterChangeFrom(stored);
    if (changed) {
        // Once filtering is on again, every application is signalled afresh.
        if (!stored.globalFilter) blockedApps_.clear();
        // Only changes the activation controller made itself (schedule, network,
        // limits) are announced, and not to a user looking at the popover.
        if (systemSleeping_) {
            log_.debug("System sleeping, activation notification ignored");
        } else if (status.changeSource == ActivationStatus::StatusChangeSource::automatic &&
                   !(services_.popoverShown && services_.popoverShown()) && services_.poster) {
            // An unset popoverShown counts as a popover that is not shown.
            services_.poster->post(texts::activation(status));
        }
    }
    // Stored even if the announcement was skipped, so a change made during sleep is not announced
    // after waking.
    currentActivationStatus_ = status;
    updateStatusItemImage(std::nullopt);
}

void NotificationsController::sessionStatusChanged(const SessionsStatus& status) {
    // Any difference counts, so falling back from alarm to warning can post the warning again; a
    // return to `none` is dropped by texts::threshold(). The limits come from the last activation
    // status, which should therefore arrive first when both change.
    if (status.reachedThreshold != currentSessionStatus_.reachedThreshold && services_.poster) {
        if (auto notification = texts::threshold(status.reachedThreshold, currentActivationStatus_, status,
                                                 keys::profileType().read()))
            services_.poster->post(std::move(*notification));
    }
    currentSessionStatus_ = status;
    updateStatusItemImage(std::nullopt);
}

void NotificationsController::filterConnectionStatusChanged(NEConnectionMonitor::State state) {
    // Kept before the overwrite, since the decision depends on the transition: interrupted then
    // invalidated posts once, while stopped then interrupted posts twice, with different texts.
    const NEConnectionMonitor::State previous = currentFilterConnectionStatus_;
    currentFilterConnectionStatus_ = state;
    updateStatusItemImage(std::nullopt);
    // The monitor repeats its state on every status update: one notification per fault.
    if (state == previous || !services_.poster) return;
    // A reconnection that failed for good: the interruption's notice already said so much.
    if (state == NEConnectionMonitor::State::invalidated && previous == NEConnectionMonitor::State::interrupted) return;
    if (auto notification = texts::filterError(state)) services_.poster->post(std::move(*notification));
}

void NotificationsController::updateStatusItemImage(std::optional<StatusItemIcon> icon) {
    // The order is the priority: a broken connection hides everything, then comes the caller's
    // icon, then the stored state. Passing no icon recalculates it, which is how the
    // blocked-access icon goes away at the next status change.
    if (texts::connectionBroken(currentFilterConnectionStatus_)) {
        statusItemImage_.send(StatusItemIcon::error);
    } else if (icon) {
        statusItemImage_.send(*icon);
    } else if (!currentActivationStatus_.globalFilter) {
        // Tested before lockdown, so a filter that is off shows as disabled even if the session is
        // in lockdown mode.
        statusItemImage_.send(StatusItemIcon::disabled);
    } else if (currentSessionStatus_.filterMode == FilterMode::lockdown) {
        statusItemImage_.send(StatusItemIcon::lockdown);
    } else {
        statusItemImage_.send(StatusItemIcon::normal);
    }
}

void NotificationsController::blockedAccess(const std::shared_ptr<RuleMatch>& match) {
    if (!currentActivationStatus_.globalFilter) return;
    if (currentSessionStatus_.filterMode == FilterMode::lockdown) return;
    // Comes before the sound and limiter checks, so the icon reacts to each blocked access, even
    // one without a known bundle or with sounds turned off.
    if (keys::showAccessesInMenuBar().read()) updateStatusItemImage(StatusItemIcon::blockedAccess);
    const std::int64_t soundType = keys::soundType().read();
    if (!match || !match->bundleUniqueId || soundType < 1) return;
    const std::string& bundle = *match->bundleUniqueId;
    // Placed after the checks above, so an access that lacks a bundle or has signals turned off
    // does not use up the application's timeout.
    if (!blockedApps_.recordAccess(bundle, Clock::current()->now(), keys::soundTimeout().read())) return;
    switch (soundType) {
        case 3:
            postBlockedAppNotification(bundle);
            break;
        case 2:
            if (presentationModel_ && services_.bundleSummary) {
                std::weak_ptr<NotificationsController> weak = weak_from_this();
                // The reply may arrive on another queue or after the controller is gone. The queue
                // is therefore captured by value, and the weak pointer is locked only once on the
                // main queue.
                services_.bundleSummary(bundle, [weak, mainQueue = services_.mainQueue](
                                                    std::optional<std::string> name, std::optional<std::string>,
                                                    std::optional<std::string> parentName, std::optional<std::string>) {
                    mainQueue->async([weak, name = std::move(name), parentName = std::move(parentName)] {
                        if (auto self = weak.lock()) self->announceBlockedApp(name, parentName);
                    });
                });
            }
            break;
        case 1:
            if (auto effect = keys::soundEffect().read(); effect && services_.sound) services_.sound->play(*effect);
            break;
        default:
            break;
    }
}

void NotificationsController::announceBlockedApp(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& parentName) {
    // The parent's name wins, as in the notification's title. If neither name is known, nothing is
    // said.
    const std::optional<std::string>& spoken = parentName ? parentName : name;
    if (!spoken || !services_.speech) return;
    services_.speech->say(texts::blockedAnnouncement(*spoken));
}

void NotificationsController::postBlockedAppNotification(const std::string& bundleId) {
    if (systemSleeping_) {
        log_.debug("System sleeping, app activity notification ignored");
        return;
    }
    if (!presentationModel_ || !services_.bundleSummary) {
        log_.debug("PresentationModel not set, unable to query app name and icon");
        return;
    }
    std::weak_ptr<NotificationsController> weak = weak_from_this();
    services_.bundleSummary(bundleId, [weak, bundleId, mainQueue = services_.mainQueue](
                                          std::optional<std::string> name, std::optional<std::string> icon,
                                          std::optional<std::string> parentName, std::optional<std::string> parentIcon) {
        if (!name) return;  // unknown bundle
        // Icons are drawn on the main queue, where the icon cache lives.
        mainQueue->async([weak, bundleId, name = std::move(*name), icon = std::move(icon),
                          parentName = std::move(parentName), parentIcon = std::move(parentIcon)] {
            auto self = weak.lock();
            if (!self || !self->services_.poster) return;
            self->log_.info("Preparing blocked notification for {}", outside(bundleId));
            std::optional<NotificationImage> image;
            // The parent's icon goes with the parent's name in the title. Without a usable
            // reference the notification is posted with no image.
            const std::optional<std::string>& reference = parentIcon ? parentIcon : icon;
            if (reference && !reference->empty() && self->services_.iconImage)
                image = self->services_.iconImage(*reference);
            self->services_.poster->post(texts::appBlocked(bundleId, name, parentName, std::move(image)));
        });
    });
}

void NotificationsController::authorizationRequestCompleted(bool granted, const std::optional<std::string>& error) {
    // Logged in addition to the refusal below. FreedesktopNotifications passes no error when there
    // is simply no server, so that case gives only the info line.
    if (error) log_.error("Nofication authorization request failed with error {}", outside(*error));
    if (granted)
        log_.info("Notification authorization granted");
    else
        log_.info("Notification authorization refused");
}

void NotificationsController::responseReceived(const NotificationResponse& response) {
    const std::string& key = response.actionKey;
    // Only the buttons a notification offered count (a click on its body does not).
    bool offered = false;
    // Checked against the notification as it was posted: "TURN_ON_ACTION" in answer to an
    // "Enabled" notice is rejected, because that one offered only "TURN_OFF_ACTION".
    for (const auto& action : response.notification.actions) offered = offered || action.key == key;
    if (!offered) {
        log_.error("Unhandled notification action {}", outside(key));
    } else if (key == texts::kTurnOnAction) {
        changeGlobalFilter_.send(true);
    } else if (key == texts::kTurnOffAction) {
        changeGlobalFilter_.send(false);
    } else if (key == texts::kAllowAction) {
        if (response.notification.bundle)
            changeAppState_.send({*response.notification.bundle, true});
        else
            log_.error("Received application allow request without bundle identifier, ignoring…");
    } else if (key == texts::kUnlockAction) {
        bypassLockdown_.send(true);
    } else {
        // A button that was offered but has no branch above ends here.
        log_.error("Unhandled notification action {}", outside(key));
    }
}

}  // namespace kestovar
