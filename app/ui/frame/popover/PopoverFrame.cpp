#include "app/ui/frame/popover/PopoverFrame.h"

#include "app/ui/frame/desktop/GlobalMouseMonitor.h"

namespace kestovar::ui {
namespace {

class DesktopMouseDownMonitor final : public MouseDownMonitor {
public:
    explicit DesktopMouseDownMonitor(std::function<void(Point)> mouseDown) {
        QObject::connect(&monitor_, &GlobalMouseMonitor::mouseDown, &monitor_,
                         [mouseDown = std::move(mouseDown)](QPoint at) {
                             if (mouseDown) mouseDown(Point{double(at.x()), double(at.y())});
                         });
    }
    void start() override { monitor_.start(); }
    void stop() override { monitor_.stop(); }

private:
    GlobalMouseMonitor monitor_;
};

}  // namespace

std::shared_ptr<MouseDownMonitor> PopoverFrame::desktopMouseDownMonitor(
    std::function<void(Point)> mouseDown) {
    return std::make_shared<DesktopMouseDownMonitor>(std::move(mouseDown));
}

PopoverFrame::PopoverFrame(QWidget* content, PopoverAnchor& anchor, Popover::Environment environment,
                           PopoverConfiguration configuration, QObject* parent)
    : QObject(parent),
      window_(std::make_unique<PopoverWindow>(configuration)),
      closeButton_(new PopoverCloseButton(window_.get())),
      surface_(std::make_unique<QtPopoverSurface>(*window_, *closeButton_)) {
    window_->setContentWidget(content);
    if (!environment.mouseDownMonitor) {
        // Presses elsewhere on the desktop reach the popover, which closes when one lies outside it.
        environment.mouseDownMonitor = desktopMouseDownMonitor([this](Point at) {
            if (popover_) popover_->mouseDownAnywhere(at);
        });
    }
    popover_ = std::make_unique<Popover>(*surface_, anchor, std::move(environment), configuration);
    PopoverWindowController* controller = &popover_->windowController();
    PopoverWindow* window = window_.get();
    connect(window, &PopoverWindow::dragStarted, this, [controller] { controller->windowWillMove(); });
    connect(window, &PopoverWindow::dragged, this, [controller] { controller->windowIsBeingDragged(); });
    connect(window, &PopoverWindow::dragEnded, this, [controller] { controller->windowDraggingDidEnd(); });
    connect(window, &PopoverWindow::moved, this, [controller] { controller->windowDidMove(); });
    connect(window, &PopoverWindow::resized, this, [controller] { controller->windowDidResize(); });
    connect(window, &PopoverWindow::screenChanged, this, [controller] { controller->screenDidChange(); });
    connect(window, &PopoverWindow::activeChanged, this, [controller](bool active) {
        active ? controller->windowDidBecomeActive() : controller->windowDidResignActive();
    });
    connect(window, &PopoverWindow::mouseInsideChanged, this,
            [controller](bool inside) { controller->mouseInsideWindow(inside); });
    connect(window, &PopoverWindow::escapePressed, this, [controller] { controller->cancelOperation(); });
    connect(closeButton_, &PopoverCloseButton::clicked, this, [controller] { controller->closeButtonClicked(); });
    connect(closeButton_, &PopoverCloseButton::mouseInsideChanged, this,
            [controller](bool inside) { controller->mouseInsideCloseButton(inside); });
}

PopoverFrame::~PopoverFrame() {
    // The windows stop reporting first: hiding them as they go would reach a controller already gone.
    window_->disconnect(this);
    closeButton_->disconnect(this);
    popover_.reset();
    surface_.reset();
    window_.reset();
}

}  // namespace kestovar::ui
