/*
 * Puts the shell's interfaces on top of the menu-bar user interface. The host builds the content
 * around the shared status model, the popover takes that content over and anchors itself to the
 * status item, and a click on the item comes back to the popover as a toggle. The content pointer
 * is the state they share: it changes owner once, yet the host keeps it for its signals.
 */
#include "app/shell/frame/FrameComponents.h"

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/host/UiStatusHostModel.h"
#include "app/ui/frame/popover/QtGeometry.h"
#include "app/ui/usage/root/MainView.h"
#include "app/ui/usage/root/RootListRows.h"

namespace kestovar {

namespace {
ui::StatusItemController::Icon frameIcon(StatusItemIcon icon) {
    switch (icon) {
        case StatusItemIcon::normal: return ui::StatusItemController::Icon::normal;
        case StatusItemIcon::disabled: return ui::StatusItemController::Icon::disabled;
        case StatusItemIcon::blockedAccess: return ui::StatusItemController::Icon::blockedAccess;
        case StatusItemIcon::lockdown: return ui::StatusItemController::Icon::lockdown;
        case StatusItemIcon::error: return ui::StatusItemController::Icon::error;
    }
    // Reached only by a value outside the enumerators, since each listed case returns.
    return ui::StatusItemController::Icon::normal;
}
}  // namespace

FrameUiStatus::FrameUiStatus(std::shared_ptr<ui::UiStatusModel> model, std::function<void()> showPreferences)
    : model_(std::move(model)), showPreferences_(std::move(showPreferences)) {}

AnyPublisher<TrafficPeriods> FrameUiStatus::trafficPeriods() const {
    return model_->trafficCounterTypePublisher()
        .map([](const ui::TrafficCounterPeriods& periods) { return TrafficPeriods{periods.history, periods.report}; })
        .eraseToAnyPublisher();
}

FrameHost::FrameHost(std::shared_ptr<ui::UiStatusModel> model, ui::OverlayActions actions,
                     ui::PopoverActions popoverActions) {
    // The closure holds its own share of the model and hands out its stored actions as const, so a
    // call leaves them intact for another one.
    auto makeMainView = [model, actions = std::move(actions), popoverActions = std::move(popoverActions)](
                            const ui::HostEnvironment& environment) -> QWidget* {
        return new ui::MainView(model, environment.navigation, environment.reduceMotion,
                                ui::rootListRows(model, environment.navigation), actions, popoverActions);
    };
    // The pages slide unless the desktop asks for less motion.
    content_ = new ui::MainHostViewController(
        std::make_shared<ui::UiStatusHostModel>(model), std::move(makeMainView), nullptr,
        ui::UniversalAccess::shared().reduceMotionPublisher().receiveOn(DispatchQueue::main()));
}

FrameHost::~FrameHost() {
    // Once taken, the content belongs to the popover, and deleting it here as well would free it
    // twice.
    if (!contentTaken_) delete content_;
}

AnyPublisher<ShellSignal> FrameHost::closeParentRequests() const {
    return content_->closeParentPublisher().map([](std::monostate) { return ShellSignal{}; }).eraseToAnyPublisher();
}

ui::MainHostViewController* FrameHost::takeContent() {
    // The pointer is kept after the handover because the popover's constructor and
    // closeParentRequests() still use it.
    contentTaken_ = true;
    return content_;
}

// The item is declared before the controller, so its button exists when the controller is built on
// it.
FrameStatusItem::FrameStatusItem(std::unique_ptr<QMenu> menu) : controller_(item_.button()), menu_(std::move(menu)) {
    item_.setContextMenu(menu_.get());
    // The handler is looked up at the time of the click, so it may be set after the item is shown;
    // until then a click does nothing.
    QObject::connect(&item_, &ui::IStatusItem::clicked, [this] {
        if (click_) click_();
    });
    item_.show();
}

// The menu is destroyed before the item, as it is declared later, so the item must let go of it
// first.
FrameStatusItem::~FrameStatusItem() { item_.setContextMenu(nullptr); }

void FrameStatusItem::setIcon(StatusItemIcon icon) { controller_.setIcon(frameIcon(icon)); }

Rect FrameStatusItem::anchorRect() const { return ui::toRect(item_.anchorGeometry()); }

void FrameStatusItem::onClick(std::function<void()> click) { click_ = std::move(click); }

FramePopover::FramePopover(FrameHost& host, FrameStatusItem& statusItem)
    : frame_(std::make_unique<ui::PopoverFrame>(host.takeContent(), statusItem)) {
    auto* content = host.content();
    // Escape reaches the content first: it closes the search bar, else asks to close the popover.
    frame_->popover().setEscapeHandler([content] { content->cancelOperation(); });
    // The handler captures this popover's address, so it must be alive whenever the item reports a
    // click.
    statusItem.onClick([this] { frame_->popover().toggle(); });
}

}  // namespace kestovar
