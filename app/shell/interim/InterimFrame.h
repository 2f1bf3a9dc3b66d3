#pragma once
// Plain stand-ins for the menu-bar frame's pieces, so that the program runs
// before the frame's own status model, status item and popover are wired in:
// a tray icon with a menu, the debug window in place of the popover, and a
// notifications controller that only picks the icon.
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/shell/ShellPorts.h"

class QMenu;

namespace kestovar {

class DebugWindow;

class InterimUiStatus final : public ShellUiStatus {
public:
    void setControllers(std::shared_ptr<ActivationController>, std::shared_ptr<HistoryStore>) override {}
    ActivationStatus activationStatus() const override { return status_; }
    // Switches the extension's filter when the decision changed.
    void setActivationStatus(const ActivationStatus& status) override;
    PresentationProfileSet selectableProfiles() const override { return profiles_; }
    void setSelectableProfiles(const PresentationProfileSet& profiles) override { profiles_ = profiles; }
    void setSessionStatus(const SessionsStatus&) override {}
    void setTrafficAccounting(TrafficAccounting) override {}
    AnyPublisher<UserActivationRequest> userActivationRequests() const override { return requests_; }
    void sendUserActivationRequest(const UserActivationRequest& request) override { requests_.send(request); }
    AnyPublisher<TrafficPeriods> trafficPeriods() const override { return periods_; }
    void showPreferences() override;

private:
    ActivationStatus status_;
    bool statusKnown_ = false;
    PresentationProfileSet profiles_;
    CurrentValueSubject<UserActivationRequest> requests_{UserActivationRequest{}};
    CurrentValueSubject<TrafficPeriods> periods_{TrafficPeriods{}};
};

class InterimHost final : public ShellHost {
public:
    AnyPublisher<ShellSignal> closeParentRequests() const override { return closeParent_; }

private:
    PassthroughSubject<ShellSignal> closeParent_;
};

// The debug window, opened and closed like a popover.
class DebugWindowPopover final : public ShellPopover {
public:
    explicit DebugWindowPopover(std::function<DebugWindow*()> open) : open_(std::move(open)) {}
    bool isShowing() const override;
    void toggle() override;

private:
    std::function<DebugWindow*()> open_;
    QPointer<DebugWindow> window_;
};

class TrayStatusItem final : public QObject, public ShellStatusItem {
    Q_OBJECT
public:
    TrayStatusItem(std::function<void()> togglePopover, std::function<void()> quit);
    ~TrayStatusItem() override;
    void setIcon(StatusItemIcon icon) override;
    QSystemTrayIcon& tray() { return tray_; }

private:
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> menu_;
};

class IconNotifications final : public ShellNotifications {
public:
    void setPresentationModel(std::shared_ptr<ShellModel>) override {}
    void activationStatusChanged(const ActivationStatus& status) override;
    void sessionStatusChanged(const SessionsStatus&) override {}
    void blockedAccess(const std::shared_ptr<RuleMatch>&) override {}
    void filterConnectionStatusChanged(NEConnectionMonitor::State state) override;
    AnyPublisher<StatusItemIcon> statusItemImage() const override { return icons_; }
    AnyPublisher<bool> changeGlobalFilterRequests() const override { return never_; }
    AnyPublisher<AppStateChange> changeAppStateRequests() const override { return {}; }
    AnyPublisher<bool> bypassLockdownRequests() const override { return never_; }
    AnyPublisher<ShellSignal> openSettingsRequests() const override { return {}; }

private:
    PassthroughSubject<StatusItemIcon> icons_;
    PassthroughSubject<bool> never_;
    bool filterOn_ = false;
    bool connectionBroken_ = false;
};

}  // namespace kestovar
