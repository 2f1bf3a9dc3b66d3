#pragma once
// A stand-in for the notifications controller until it is wired in: it only
// picks the status item's icon from the filter switch and the connection.
#include "app/shell/ShellPorts.h"

namespace kestovar {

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
