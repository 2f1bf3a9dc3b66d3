#pragma once
// Turns the application's state changes into feedback outside its windows:
// user notifications through a NotificationPoster, the status item's icon, and
// sound, speech or a notification on blocked accesses. Answers to notifications
// ("Turn Off", "Allow", ...) come back as requests for the application controller.
//
// Everything runs on the main queue. A notification is built there, whole, from
// the state of that moment; the poster later only decides whether a server shows it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/ShellPorts.h"
#include "app/shell/notifications/BlockedAccessFeedback.h"
#include "app/shell/notifications/DesktopNotification.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar {

class NotificationsController final : public ShellNotifications,
                                      public std::enable_shared_from_this<NotificationsController> {
public:
    // Name, icon reference, and the top-level application's name and icon (both
    // absent for a top-level bundle, all four for an unknown one); on any queue.
    using BundleSummaryCompletion =
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>)>;

    struct Services {
        std::shared_ptr<NotificationPoster> poster;
        // Whether the popover shows: filtering's own on/off notices are not posted then.
        std::function<bool()> popoverShown;
        // True from the system's sleep to its wake; absent: never asleep.
        AnyPublisher<bool> systemSleeping;
        std::function<void(const std::string& bundle, BundleSummaryCompletion)> bundleSummary;
        // The icon of a reference as raw pixels; on the main queue.
        std::function<std::optional<NotificationImage>(const std::string& reference)> iconImage;
        std::shared_ptr<BlockedAccessSound> sound;
        std::shared_ptr<Speech> speech;
        std::shared_ptr<DispatchQueue> mainQueue;
    };

    static std::shared_ptr<NotificationsController> make(Services services);

    void setPresentationModel(std::shared_ptr<ShellModel> model) override;
    void activationStatusChanged(const ActivationStatus& status) override;
    void sessionStatusChanged(const SessionsStatus& status) override;
    void blockedAccess(const std::shared_ptr<RuleMatch>& match) override;
    void filterConnectionStatusChanged(NEConnectionMonitor::State state) override;
    AnyPublisher<StatusItemIcon> statusItemImage() const override { return statusItemImage_; }
    AnyPublisher<bool> changeGlobalFilterRequests() const override { return changeGlobalFilter_; }
    AnyPublisher<AppStateChange> changeAppStateRequests() const override { return changeAppState_; }
    AnyPublisher<bool> bypassLockdownRequests() const override { return bypassLockdown_; }
    AnyPublisher<ShellSignal> openSettingsRequests() const override { return openSettings_; }

    // The answer to the onboarding's authorization request: only logged.
    void authorizationRequestCompleted(bool granted, const std::optional<std::string>& error);

    const BlockedAppsRecord& blockedApps() const { return blockedApps_; }
    bool systemSleeping() const { return systemSleeping_; }

private:
    explicit NotificationsController(Services services);
    void start();
    void updateStatusItemImage(std::optional<StatusItemIcon> icon);
    void postBlockedAppNotification(const std::string& bundleId);
    void announceBlockedApp(const std::optional<std::string>& name, const std::optional<std::string>& parentName);
    void responseReceived(const NotificationResponse& response);

    Services services_;
    Logger log_{"NotificationsController"};
    std::shared_ptr<ShellModel> presentationModel_;
    ActivationStatus currentActivationStatus_;
    SessionsStatus currentSessionStatus_;
    NEConnectionMonitor::State currentFilterConnectionStatus_ = NEConnectionMonitor::State::indeterminate;
    bool systemSleeping_ = false;
    BlockedAppsRecord blockedApps_;
    std::vector<Cancellable> subscriptions_;

    PassthroughSubject<StatusItemIcon> statusItemImage_;
    PassthroughSubject<bool> changeGlobalFilter_;
    PassthroughSubject<AppStateChange> changeAppState_;
    PassthroughSubject<bool> bypassLockdown_;
    PassthroughSubject<ShellSignal> openSettings_;
};

}  // namespace kestovar
