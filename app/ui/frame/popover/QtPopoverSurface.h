/*
 * Adapts the two widgets to the interface the controller knows, which keeps widget types out of
 * the controller. Calls go straight to the widgets, and questions such as frame() or isVisible()
 * are answered from their current state, with no copy kept here.
 */
#pragma once
// The popover's windows as widgets: the surface that the window controller drives.
#include "app/ui/frame/popover/OpacityFade.h"
#include "app/ui/frame/popover/PopoverCloseButton.h"
#include "app/ui/frame/popover/PopoverSurface.h"
#include "app/ui/frame/popover/PopoverWindow.h"

namespace kestovar::ui {

class QtPopoverSurface final : public PopoverSurface {
public:
    QtPopoverSurface(PopoverWindow& window, PopoverCloseButton& closeButton);

    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    Size minimumSize() const override;
    Size maximumSize() const override;
    bool isVisible() const override;
    bool popupContains(Point at) const override;
    bool isActive() const override;
    void open() override;
    void activate() override;
    // Changes only the opacity: the window still counts as visible until hide() is called.
    void fadeOut(double seconds) override;
    void stopFade() override;
    void hide() override;
    void setStaysOnTop(bool onTop) override;
    void setBackgroundEffect(PopoverBackgroundEffect effect) override;
    std::vector<ScreenArea> screens() const override;
    bool applicationIsActive() const override;
    bool closeButtonShown() const override;
    void showCloseButton(Point origin) override;
    void moveCloseButton(Point origin) override;
    void fadeCloseButton(double from, double to, double seconds) override;
    void hideCloseButton() override;

private:
    // Held by reference and not owned, so both widgets must outlive the surface.
    PopoverWindow& window_;
    PopoverCloseButton& closeButton_;
    OpacityFade windowFade_;
    OpacityFade closeButtonFade_;
};

}  // namespace kestovar::ui
