#pragma once
// Draws one of five states on the status item's button: an image, a tooltip
// and, for three states, a blink or a flash. UI-free: it speaks to the button
// through StatusItemButton and times everything on the main queue.
#include <memory>
#include <optional>
#include <string>

#include "app/ui/frame/status/MainQueueTicker.h"
#include "app/ui/frame/status/StatusItemButton.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace kestovar::ui {

class StatusItemController {
public:
    enum class Icon { normal, disabled, blockedAccess, lockdown, error };

    static constexpr double lockdownBlinkInterval = 1.0;
    static constexpr double errorBlinkInterval = 0.5;
    static constexpr double flashLength = 1.0;

    // `button` may be null (an item without a button): then nothing is drawn.
    // Shows `normal`.
    explicit StatusItemController(StatusItemButton* button);

    // Main thread only.
    void setIcon(Icon icon);

    // The blink that runs, or that a flash interrupted and resumes when it ends.
    std::optional<Icon> blinkingIcon() const { return blink_; }
    bool flashing() const { return flashTimer_ != nullptr; }

private:
    // A new blink's first tick falls at once (firstTick 0), turning to the plain
    // image; a negative firstTick waits one interval.
    void startBlink(Icon icon, double firstTick);
    void blinkTick();
    void flashTick();
    void setImage(StatusImage image);
    void setToolTip(const std::string& text);

    Logger log_{"StatusItemController"};
    StatusItemButton* button_;
    std::unique_ptr<MainQueueTicker> blinkerTimer_;
    std::unique_ptr<MainQueueTicker> flashTimer_;
    std::optional<Icon> blink_;
    bool blinkPhaseVisible_ = false;  // the padlock or warning image is shown
    Duration lastFlash_ = Duration::min();  // monotonic time of the latest blocked-access event
};

}  // namespace kestovar::ui
