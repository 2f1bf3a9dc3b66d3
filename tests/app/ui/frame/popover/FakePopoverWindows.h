/*
 * Setters write public fields and getters read them back, so a test can set what the code under
 * test sees and then check what it did. Some calls are also kept as counters or strings. Nothing
 * here sends an event or lets time pass, so the test itself must report moves, drags and focus
 * changes to the controller.
 */
#pragma once
// The popover's windows and anchor as plain records, for driving the popover's
// controllers without widgets.
#include <string>
#include <vector>

#include "app/ui/frame/popover/PopoverAnchor.h"
#include "app/ui/frame/popover/PopoverSurface.h"

namespace kestovar::ui::test {

class FakeAnchor final : public PopoverAnchor {
public:
    // Its centre is x = 900 + 12 = 912 and its bottom y = 2 + 24 = 26, so a 320 wide window
    // centred under it starts at x = 752.
    Rect rect{900, 2, 24, 24};
    bool highlighted = false;
    int highlightCalls = 0;

    Rect anchorRect() const override { return rect; }
    void setHighlighted(bool on) override {
        highlighted = on;
        ++highlightCalls;
    }
};

class FakeSurface final : public PopoverSurface {
public:
    Rect windowFrame{0, 0, 320, 433};
    Size minimum{320, 433};
    Size maximum{640, 900};
    bool visible = false;
    bool active = false;
    bool fading = false;
    bool appActive = true;
    bool onTop = true;
    PopoverBackgroundEffect effect = PopoverBackgroundEffect::active;
    std::vector<ScreenArea> screenAreas{{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}}};
    bool buttonShown = false;
    Point buttonOrigin;
    // Close-button fades as "from>to", e.g. "1>0".
    std::vector<std::string> buttonFades;
    int opens = 0;
    // Menus opened from the content, on screen.
    std::vector<Rect> popupFrames;
    int activations = 0;

    Rect frame() const override { return windowFrame; }
    // Kept as given, not held to the minimum or maximum, so a test sees the very frame that was
    // asked for.
    void setFrame(const Rect& f) override { windowFrame = f; }
    Size minimumSize() const override { return minimum; }
    Size maximumSize() const override { return maximum; }
    bool isVisible() const override { return visible; }
    bool popupContains(Point at) const override {
        for (const Rect& r : popupFrames)
            if (geometry::contains(r, at)) return true;
        return false;
    }
    bool isActive() const override { return active; }
    void open() override {
        visible = true;
        fading = false;
        ++opens;
    }
    void activate() override {
        active = true;
        ++activations;
    }
    // The duration is dropped and the window stays visible until hide(), so the caller has to time
    // the fade's end.
    void fadeOut(double) override { fading = true; }
    void stopFade() override { fading = false; }
    void hide() override {
        visible = false;
        active = false;
        fading = false;
    }
    void setStaysOnTop(bool on) override { onTop = on; }
    void setBackgroundEffect(PopoverBackgroundEffect e) override { effect = e; }
    std::vector<ScreenArea> screens() const override { return screenAreas; }
    bool applicationIsActive() const override { return appActive; }
    bool closeButtonShown() const override { return buttonShown; }
    void showCloseButton(Point origin) override {
        buttonShown = true;
        buttonOrigin = origin;
    }
    void moveCloseButton(Point origin) override { buttonOrigin = origin; }
    // int() cuts fractions: 0.5 is recorded as "0". A fade to 0 leaves buttonShown true until
    // hideCloseButton().
    void fadeCloseButton(double from, double to, double) override {
        buttonFades.push_back(std::to_string(int(from)) + ">" + std::to_string(int(to)));
    }
    void hideCloseButton() override { buttonShown = false; }
};

}  // namespace kestovar::ui::test
