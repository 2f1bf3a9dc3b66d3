#pragma once
// The first code of the tray application once the QApplication exists: the
// launch sequence (location, start-up action, login stall, process helpers,
// onboarding), the main start once onboarding is done (the extension answers
// and is current, the model-sync channel is connected and greeted), and the
// quit path (the guard while an installation is unfinished, then shutdown).
//
// Everything runs on the main queue; replies that come back on the extension
// client's queue are carried there before they touch any state.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/OnboardingFlow.h"
#include "app/shell/StartupAction.h"
#include "messaging/client/ContentFilterClient.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"

namespace kestovar {

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    // Outcome of the endpoint request: the endpoint, nullptr when the extension
    // granted none, or the failure of the call (lost, refused, timed out).
    using EndpointResult = ContentFilterClient::Result<std::shared_ptr<LLXPCListenerEndpoint>>;

    struct Services {
        // Launch.
        std::function<bool()> verifyLocation;
        std::function<void()> stallLaunch;
        // 0 when the process-information helpers are ready.
        std::function<int()> initializeProcessInformation;
        std::function<std::shared_ptr<OnboardingFlow>(StartupAction)> makeOnboarding;
        // Main start; the completions may run on any thread.
        std::function<void(ContentFilterClient::AvailabilityCompletion)> checkAvailability;
        std::function<void(std::function<void(const EndpointResult&)>)> requestEndpoint;
        // Connects the model-sync client and sends it the greeting ping.
        std::function<void(const LLXPCListenerEndpoint&)> connectModelSync;
        // The application controller.
        // True: the controller opens the popover once the model is ready.
        std::function<void(bool openPopover)> startController;
        std::function<void()> shutdownController;
        // Opens the popover when the controller has started and it is not showing.
        std::function<void()> showPopover;
        // Whether a screen reader runs now (default: the desktop's accessibility status).
        std::function<bool()> screenReaderRunning;
        // Whether the desktop has a system tray (default: Qt's word on it). Without one the tray
        // icon never shows, and a start or a reopen opens the popover instead.
        std::function<bool()> trayAvailable;
        // Ends the event loop with this status (the quit path then runs shutdown).
        std::function<void(int status)> terminate;
        // Closes the open windows as the user closes them before the application quits: a window may
        // ask first (the preferences' unsaved-changes sheet) and answer later; false keeps the
        // application running. Empty: nothing to close.
        std::function<void(std::function<void(bool mayQuit)>)> closeWindows;
        // Why the filter cannot be reached, in a sentence for the user (no runtime folder, a filter
        // serving another user, another program in its place); nothing when that is not known.
        std::function<std::optional<std::string>()> whyFilterUnreachable;
        // Ends the process at once after a fatal error, with a failure status.
        std::function<void(const std::string& message)> fatalStop;
        std::shared_ptr<DispatchQueue> mainQueue;
    };

    static constexpr std::int64_t maxRetries = 5;
    static constexpr double availabilityRetryDelay = 2.0;

    static std::shared_ptr<AppDelegate> make(Services services);

    // The launch sequence; on the main queue.
    void applicationDidFinishLaunching(StartupAction startupAction);
    void onboardingStateChanged(OnboardingStage stage);
    // Schedules the main start on the main queue.
    void startMainInterface();

    // Quit requests (menu, remote, session end) go through the guard first, then the open windows.
    void requestQuit();
    bool applicationShouldTerminate();
    bool confirmQuitDuringInstall();
    // A termination signal: the open windows are asked as for any quit (not the installation guard);
    // a second signal while they ask ends the application without waiting for the answer.
    void terminationSignalReceived();
    // Ends the application without any question.
    void terminateNow();
    // The event loop is about to end.
    void applicationWillTerminate();

    // The desktop made the application active, or the user started it again
    // while it runs: a screen-reader user gets the popover, which a tray icon
    // hides from them. Reopening is never handled any further (false).
    void applicationDidBecomeActive();
    bool applicationShouldHandleReopen();

    bool onboardingActive() const { return onboardingController_ != nullptr; }
    std::int64_t extensionAvailabilityRetry() const { return extensionAvailabilityRetry_; }
    const Logger& log() const { return log_; }

private:
    using Promise = std::function<void(std::optional<ContentFilterClient::ClientError>)>;

    explicit AppDelegate(Services services) : services_(std::move(services)) {}
    void mainStart();
    void ensureExtensionAvailability(Promise promise);
    void handleExtensionAvailability(ContentFilterClient::Availability result, Promise promise);
    void connectModelSync(Promise promise);
    void endpointReceived(const EndpointResult& result, Promise promise);
    void startupFinished(std::optional<ContentFilterClient::ClientError> error, bool onboardingShown);
    void onMain(std::function<void(AppDelegate&)> work);
    void closeWindowsThenTerminate();

    Services services_;
    Logger log_{"AppDelegate"};
    Cancellable onboardingStateSubscription_;
    std::shared_ptr<OnboardingFlow> onboardingController_;
    bool startupRunning_ = false;
    std::int64_t extensionAvailabilityRetry_ = 0;
    bool terminating_ = false;
    bool closingWindows_ = false;
};

}  // namespace kestovar
