#pragma once
// The whole popover put together: its window holding the owner's content, the
// close button, and the popover driving them from the anchor's clicks. The
// owner connects the status item's click to popover().toggle().
#include <QObject>
#include <memory>

#include "app/ui/frame/popover/Popover.h"
#include "app/ui/frame/popover/PopoverCloseButton.h"
#include "app/ui/frame/popover/PopoverWindow.h"
#include "app/ui/frame/popover/QtPopoverSurface.h"

namespace kestovar::ui {

class PopoverFrame final : public QObject {
    Q_OBJECT
public:
    // `content` becomes the window's; `anchor` must outlive the frame.
    PopoverFrame(QWidget* content, PopoverAnchor& anchor, Popover::Environment environment = {},
                 PopoverConfiguration configuration = {}, QObject* parent = nullptr);
    ~PopoverFrame() override;

    Popover& popover() { return *popover_; }
    PopoverWindow& window() { return *window_; }
    PopoverCloseButton& closeButton() { return *closeButton_; }

    // The desktop's mouse-downs as the popover's monitor (an X11 one where there is X11).
    static std::shared_ptr<MouseDownMonitor> desktopMouseDownMonitor(std::function<void(Point)> mouseDown);

private:
    std::unique_ptr<PopoverWindow> window_;
    PopoverCloseButton* closeButton_;  // a child window of the popover window
    std::unique_ptr<QtPopoverSurface> surface_;
    std::unique_ptr<Popover> popover_;
};

}  // namespace kestovar::ui
