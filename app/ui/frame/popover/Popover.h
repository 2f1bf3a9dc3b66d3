#pragma once
// The object behind the status item's click: decides whether a click opens or
// closes the popover, keeps it attached (under the icon, closed by a click
// elsewhere) or detached (a free window the user dragged away), and persists
// the mode. UI-free: its windows are a PopoverSurface driven through its
// PopoverWindowController.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ui/frame/popover/PopoverAnchor.h"
#include "app/ui/frame/popover/PopoverSurface.h"
#include "app/ui/frame/popover/PopoverWindowController.h"
#include "platform/core/Date.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

// Posting it closes the popover.
inline constexpr std::string_view kClosePopoverRequestNotification =
    "local.kestovar.Kestovar.closePopoverRequestNotification";

// The global mouse-down monitor: while it runs, a press anywhere on the desktop
// reaches Popover::mouseDownAnywhere, also one that moves no keyboard focus (on
// the desktop, a panel or a dock).
class MouseDownMonitor {
public:
    virtual ~MouseDownMonitor() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Told once for each close of the popover.
class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void popoverDidClose(Date closeTime) = 0;
};

class Popover final : public PopoverWindowControllerDelegate {
public:
    struct Environment {
        // Whether a screen reader runs: nothing is highlighted then, and the
        // popover takes the keyboard 500 ms after it opens.
        std::function<bool()> voiceOverRunning;
        // Reports presses elsewhere while an attached popover is open; without
        // one, only the window losing the keyboard counts as a click elsewhere.
        std::shared_ptr<MouseDownMonitor> mouseDownMonitor;
    };
    static constexpr double voiceOverFocusDelaySeconds = 0.5;
    // A click on the icon that arrives this soon after the popover lost the
    // focus to it is the click that closed it, not a new one.
    static constexpr double focusLossClickSeconds = 0.3;

    Popover(PopoverSurface& surface, PopoverAnchor& anchor, Environment environment = {},
            PopoverConfiguration configuration = {});
    ~Popover() override;
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    // The status item's click.
    void toggle();
    // Opens attached.
    void show();
    // Closes in either mode.
    void close();
    void windowDidClose() override;

    PopoverMode mode() const override { return mode_; }
    void setMode(PopoverMode mode) override;
    bool isShowing() const { return isShowing_; }
    bool stayOnTop() const { return stayOnTop_; }
    // Whether a click outside the application closes the popover (attached and open).
    bool outsideClickMonitorRunning() const { return monitorRunning_; }

    void setDelegate(PopoverDelegate* delegate) { delegate_ = delegate; }
    // What Escape does once the content let it through; closing by default.
    void setEscapeHandler(std::function<void()> handler) { escapeHandler_ = std::move(handler); }

    PopoverWindowController& windowController() { return *windowController_; }
    void highlightStatusItem(bool highlighted);

    void windowDidResignActive() override;
    void cancelOperation() override;
    // A press anywhere on the desktop, in screen coordinates: one outside the
    // open attached popover closes it.
    void mouseDownAnywhere(Point at);

private:
    bool voiceOverRunning() const { return environment_.voiceOverRunning && environment_.voiceOverRunning(); }
    void notifyClosed();
    void startMonitor();
    void stopMonitor();
    void closeForClickElsewhere();

    PopoverSurface& surface_;
    PopoverAnchor& anchor_;
    const Environment environment_;
    const Logger log_{"Popover"};
    PopoverDelegate* delegate_ = nullptr;
    std::function<void()> escapeHandler_;
    bool stayOnTop_ = true;
    bool isShowing_ = false;
    PopoverMode mode_ = PopoverMode::attached;
    bool monitorRunning_ = false;
    // Set when this closing already told the delegate, so the end of the fade does not tell it again.
    bool closeNotified_ = false;
    std::optional<Duration> focusLostAt_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::unique_ptr<PopoverWindowController> windowController_;
    DefaultsObservation stayOnTopObservation_;
    Cancellable closeRequest_;
};

}  // namespace kestovar::ui
