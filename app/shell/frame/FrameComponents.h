#pragma once
// The menu-bar frame behind the shell's interfaces: the UI status model, the
// popover's host, the tray icon with its icon controller, and the popover.
#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>

#include "app/shell/ShellPorts.h"
#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/popover/PopoverAnchor.h"
#include "app/ui/frame/popover/PopoverFrame.h"
#include "app/ui/frame/status/StatusItemController.h"
#include "app/ui/frame/status/TrayStatusItem.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/actions/PopoverActions.h"
#include "app/ui/usage/overlay/OverlayActions.h"

namespace kestovar {

class FrameUiStatus final : public ShellUiStatus {
public:
    // `showPreferences` opens the preferences window.
    FrameUiStatus(std::shared_ptr<ui::UiStatusModel> model, std::function<void()> showPreferences);

    // Kept for the windows that need them (the preferences); none before the application controller started.
    void setControllers(std::shared_ptr<ActivationController> activation, std::shared_ptr<HistoryStore> history) override {
        activation_ = std::move(activation);
        history_ = std::move(history);
    }
    const std::shared_ptr<ActivationController>& activationController() const { return activation_; }
    const std::shared_ptr<HistoryStore>& historyStore() const { return history_; }
    ActivationStatus activationStatus() const override { return model_->activationStatus().get(); }
    void setActivationStatus(const ActivationStatus& status) override { model_->setActivationStatus(status); }
    PresentationProfileSet selectableProfiles() const override { return model_->selectableProfiles().get(); }
    void setSelectableProfiles(const PresentationProfileSet& profiles) override {
        model_->setSelectableProfiles(profiles);
    }
    void setSessionStatus(const SessionsStatus& status) override { model_->setSessionStatus(status); }
    void setTrafficAccounting(TrafficAccounting accounting) override { model_->setTrafficAccounting(accounting); }
    AnyPublisher<UserActivationRequest> userActivationRequests() const override {
        return model_->userActivationRequestPublisher();
    }
    void sendUserActivationRequest(const UserActivationRequest& request) override {
        model_->sendUserActivationRequest(request);
    }
    AnyPublisher<TrafficPeriods> trafficPeriods() const override;
    void showPreferences() override {
        if (showPreferences_) showPreferences_();
    }

    const std::shared_ptr<ui::UiStatusModel>& model() const { return model_; }

private:
    std::shared_ptr<ui::UiStatusModel> model_;
    std::function<void()> showPreferences_;
    std::shared_ptr<ActivationController> activation_;
    std::shared_ptr<HistoryStore> history_;
};

class FrameHost final : public ShellHost {
public:
    // The popover's content: the top bar and the application list under its overlays, whose
    // buttons restart the filter or quit through `actions`; the menus reach the application's
    // windows, help and quit path through `popoverActions`.
    explicit FrameHost(std::shared_ptr<ui::UiStatusModel> model, ui::OverlayActions actions = {},
                       ui::PopoverActions popoverActions = {});
    ~FrameHost() override;
    AnyPublisher<ShellSignal> closeParentRequests() const override;
    // Handed to the popover, which owns it from then on.
    ui::MainHostViewController* takeContent();
    ui::MainHostViewController* content() const { return content_; }

private:
    ui::MainHostViewController* content_ = nullptr;
    bool contentTaken_ = false;
};

// The tray icon and its icon controller; a click toggles the popover.
class FrameStatusItem final : public ShellStatusItem, public ui::PopoverAnchor {
public:
    // The context menu is `menu` (the tray menu), owned from here on.
    explicit FrameStatusItem(std::unique_ptr<QMenu> menu);
    ~FrameStatusItem() override;
    void setIcon(StatusItemIcon icon) override;
    Rect anchorRect() const override;
    void setHighlighted(bool) override {}  // a tray icon has no pressed look
    void onClick(std::function<void()> click);
    ui::TrayStatusItem& item() { return item_; }
    QMenu& menu() { return *menu_; }

private:
    ui::TrayStatusItem item_;
    ui::StatusItemController controller_;
    std::unique_ptr<QMenu> menu_;
    std::function<void()> click_;
};

class FramePopover final : public ShellPopover {
public:
    FramePopover(FrameHost& host, FrameStatusItem& statusItem);
    bool isShowing() const override { return frame_->popover().isShowing(); }
    void toggle() override { frame_->popover().toggle(); }
    ui::PopoverFrame& frame() { return *frame_; }

private:
    std::unique_ptr<ui::PopoverFrame> frame_;
};

}  // namespace kestovar
