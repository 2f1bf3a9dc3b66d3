/*
 * Takes the application from launch to a running main interface and decides whether a quit may go
 * ahead. Onboarding publishes stages; the done stage queues the main start, which checks the
 * filter service, fetches its endpoint, connects the model sync and then starts the controller or
 * ends with an alert. The asynchronous steps pass on a promise holding an optional error, where
 * nullopt means success, so the first failure goes straight to the common finish. Callbacks hold
 * the delegate weakly and do nothing once it is gone. The retry count and the start-up and quit
 * flags are plain members without a lock, so they must be touched on the main queue alone.
 */
#include "app/shell/AppDelegate.h"

#include <QSystemTrayIcon>

#include "app/shell/LaunchDefaults.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/Alerts.h"
#include "messaging/process/PidUtils.h"
#include "platform/bundle/Localized.h"

namespace kestovar {

namespace {

const char* availabilityLogLine(ContentFilterClient::Availability result) {
    using A = ContentFilterClient::Availability;
    switch (result) {
        case A::error: return "Filter service, generic availability error";
        case A::notInstalled: return "Filter service is not available";
        case A::cannotConnect: return "Unable to connect to the filter service";
        case A::oldVersion: return "Filter service is outdated";
        case A::installed: return "Filter service available";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, a compiler
    // can warn when a new one is left out.
    return "Filter service, generic availability error";
}

// Maps a failed check to the error shown to the user. The default covers the generic error;
// installed never gets here, because handleExtensionAvailability returns before asking.
ContentFilterClient::ClientError availabilityError(ContentFilterClient::Availability result) {
    using A = ContentFilterClient::Availability;
    using E = ContentFilterClient::ClientError;
    switch (result) {
        case A::notInstalled: return E::extensionNotAvailable;
        case A::cannotConnect: return E::cannotConnect;
        case A::oldVersion: return E::oldVersion;
        default: return E::otherError;
    }
}

}  // namespace

// Fills in the queue, screen-reader and tray services when they are empty. The optional
// showPopover, closeWindows and whyFilterUnreachable are tested before use; the remaining
// functions are called directly and must be set, since calling an empty std::function throws. The
// result has to be owned by a shared_ptr, or weak_from_this would yield nothing and callbacks
// would be dropped.
std::shared_ptr<AppDelegate> AppDelegate::make(Services services) {
    if (!services.mainQueue) services.mainQueue = DispatchQueue::main();
    if (!services.screenReaderRunning)
        services.screenReaderRunning = [] { return ui::UniversalAccess::shared().voiceOverRunning(); };
    if (!services.trayAvailable) services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(services)));
}

// Queues work that receives the delegate by reference; the locked pointer keeps it alive for the
// whole call.
void AppDelegate::onMain(std::function<void(AppDelegate&)> work) {
    services_.mainQueue->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void AppDelegate::applicationDidFinishLaunching(StartupAction startupAction) {
    if (!services_.verifyLocation()) {
        services_.terminate(1);
        return;
    }
    log_.info("Start-up action {}", startupActionName(startupAction));
    services_.stallLaunch();
    if (services_.initializeProcessInformation() != 0) {
        // Said to the user before the end: a silent exit leaves nothing to go on.
        log_.fault("{}", kPidUtilsInitializationFailure);
        ui::Alerts::shared()->runModal(
            {ui::AlertStyle::critical, localized("Kestovar cannot start", "Process information failure message text"),
             localized("Kestovar cannot read the process information of this system (/proc).",
                       "Process information failure informative text") +
                 "\n" + kPidUtilsInitializationFailure,
             {"Quit"}});
        services_.fatalStop(kPidUtilsInitializationFailure);
        return;
    }
    seedUserChosenProfileType(UserDefaults::standard(), log_);
    onboardingController_ = services_.makeOnboarding(startupAction);
    // Subscribed before begin(), so that stages published from there on are not missed.
    onboardingStateSubscription_ =
        onboardingController_->stage().receiveOn(services_.mainQueue).sink([weak = weak_from_this()](OnboardingStage s) {
            if (auto self = weak.lock()) self->onboardingStateChanged(s);
        });
    onboardingController_->begin();
}

void AppDelegate::onboardingStateChanged(OnboardingStage stage) {
    switch (stage) {
        case OnboardingStage::awaitingUser:
        case OnboardingStage::ready:
            // Brings forward a window that is already visible, but doesn't open one.
            if (onboardingController_ && onboardingController_->windowVisible())
                onboardingController_->bringWindowForward();
            break;
        case OnboardingStage::done:
            startMainInterface();
            break;
        case OnboardingStage::working:
            break;
    }
}

void AppDelegate::startMainInterface() {
    // Queued even when already on the main queue: mainStart cancels the stage subscription and
    // releases the flow, which should not happen inside the stage callback that led here.
    onMain([](AppDelegate& self) { self.mainStart(); });
}

void AppDelegate::mainStart() {
    // The flow is released below and not created again here, so a second queued start stops at
    // this test even after startupFinished has cleared startupRunning_.
    if (startupRunning_ || !onboardingController_) return;  // once per process
    log_.info("Main interface start");
    // Read before the flow is released; the value travels through the callbacks to
    // startupFinished, which uses it to decide about the popover.
    const bool onboardingShown = onboardingController_->onboardingShown();
    onboardingStateSubscription_.cancel();
    onboardingController_.reset();
    extensionAvailabilityRetry_ = 0;
    startupRunning_ = true;
    ensureExtensionAvailability([weak = weak_from_this(), onboardingShown](auto error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->startupFinished(error, onboardingShown);
            return;
        }
        self->connectModelSync([weak, onboardingShown](auto error) {
            if (auto self = weak.lock()) self->startupFinished(error, onboardingShown);
        });
    });
}

void AppDelegate::ensureExtensionAvailability(Promise promise) {
    // Logged before the increment, so the first check appears as 0.
    log_.info("Ensuring filter service availability… (Check {})", extensionAvailabilityRetry_);
    ++extensionAvailabilityRetry_;
    services_.checkAvailability([weak = weak_from_this(), promise](ContentFilterClient::Availability result) {
        // The client answers on its own queue: the count and the next check live on main.
        if (auto self = weak.lock())
            self->onMain([result, promise](AppDelegate& d) { d.handleExtensionAvailability(result, promise); });
    });
}

void AppDelegate::handleExtensionAvailability(ContentFilterClient::Availability result, Promise promise) {
    log_.info("{}", availabilityLogLine(result));
    if (result == ContentFilterClient::Availability::installed) {
        promise(std::nullopt);
        return;
    }
    // The count already includes the check just answered. With maxRetries at 5, answers 1 to 4
    // each schedule another check after 2 seconds and the fifth fails: five checks, with 8 seconds
    // of waiting between them besides the time the checks take.
    if (extensionAvailabilityRetry_ < maxRetries) {
        services_.mainQueue->asyncAfter(availabilityRetryDelay, [weak = weak_from_this(), promise] {
            if (auto self = weak.lock()) self->ensureExtensionAvailability(promise);
        });
        return;
    }
    promise(availabilityError(result));
}

void AppDelegate::connectModelSync(Promise promise) {
    services_.requestEndpoint([weak = weak_from_this(), promise](const EndpointResult& result) {
        if (auto self = weak.lock()) self->onMain([result, promise](AppDelegate& d) { d.endpointReceived(result, promise); });
    });
}

void AppDelegate::endpointReceived(const EndpointResult& result, Promise promise) {
    // The result holds either a pointer or a failure. A failed call and a null pointer are logged
    // differently but end in the same noEndpoint error.
    const auto* endpoint = std::get_if<std::shared_ptr<LLXPCListenerEndpoint>>(&result);
    if (!endpoint) {
        // The call itself failed (lost, refused or no answer in time): no endpoint will come.
        log_.error("No endpoint received from extension (the request failed: {})",
                   std::get<ContentFilterClient::Failure>(result).description());
        promise(ContentFilterClient::ClientError::noEndpoint);
        return;
    }
    if (!*endpoint) {
        log_.error("No endpoint received from extension");
        promise(ContentFilterClient::ClientError::noEndpoint);
        return;
    }
    log_.info("Received anonymous low-level endpoint from extension for model sync");
    services_.connectModelSync(**endpoint);
    // Success is reported only after the connect call has returned, so the controller starts after
    // it.
    promise(std::nullopt);
}

// Common end of the start-up chain. An error leads to a modal alert and exit status 1; otherwise
// the controller starts, and it is told to open the popover if onboarding was shown or there is no
// tray.
void AppDelegate::startupFinished(std::optional<ContentFilterClient::ClientError> error, bool onboardingShown) {
    startupRunning_ = false;
    if (error) {
        const std::string description = ContentFilterClient::errorDescription(*error);
        // "Cannot connect" alone leaves the user nothing to act on: the sockets tell more.
        std::optional<std::string> cause;
        if (*error == ContentFilterClient::ClientError::cannotConnect && services_.whyFilterUnreachable)
            cause = services_.whyFilterUnreachable();
        log_.error("Startup error: {}{}", description, cause ? ": " + *cause : std::string());
        ui::Alerts::shared()->runModal(
            {ui::AlertStyle::critical, description,
             "\n" + (cause ? *cause + ".\n\n" : std::string()) +
                 localized("Try restarting Kestovar. If the error persists, contact support.",
                           "Start-up error informative text"),
             {"Quit"}});
        services_.terminate(1);
        return;
    }
    log_.info("Starting main UI");
    // Without a tray the popover is the only way to Settings and Quit.
    services_.startController(onboardingShown || !services_.trayAvailable());
}

void AppDelegate::requestQuit() {
    // The guard may ask its own question first; open windows are asked only after it agrees.
    if (applicationShouldTerminate()) closeWindowsThenTerminate();
}

void AppDelegate::terminationSignalReceived() {
    if (closingWindows_) {
        log_.info("Termination signal again while the windows are asked, quitting now");
        terminateNow();
        return;
    }
    closeWindowsThenTerminate();
}

void AppDelegate::closeWindowsThenTerminate() {
    // A repeated request neither asks the windows twice nor restarts a quit under way.
    if (terminating_ || closingWindows_) return;
    if (!services_.closeWindows) {
        terminateNow();
        return;
    }
    // Set before the call because the answer may arrive before closeWindows returns; set
    // afterwards, the flag would stay true and block later quits.
    closingWindows_ = true;
    services_.closeWindows([weak = weak_from_this()](bool mayQuit) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared for either answer, so a cancelled quit can be requested again.
        self->closingWindows_ = false;
        if (mayQuit) {
            self->terminateNow();
        } else {
            self->log_.info("Quit cancelled by an open window");
        }
    });
}

bool AppDelegate::applicationShouldTerminate() {
    const auto& flow = onboardingController_;
    // Without a flow, a visible window or an unfinished install there is nothing to interrupt. The
    // question remains for the awaitingUser and working stages.
    if (!flow || !flow->windowVisible() || flow->clearedToQuit()) return true;
    const OnboardingStage stage = flow->currentStage();
    if (stage == OnboardingStage::ready || stage == OnboardingStage::done) return true;
    return confirmQuitDuringInstall();
}

bool AppDelegate::confirmQuitDuringInstall() {
    const int answer = ui::Alerts::shared()->runModal(
        {ui::AlertStyle::warning, localized("Install not complete", "Installation not complete warning message text"),
         localized("If you quit now, Kestovar installation won't be complete",
                   "Installation not complete informative text"),
         {"Quit", "Continue install"}});
    // The answer is the button's index: 0 is Quit, and any other value keeps the installation
    // going.
    return answer == 0;
}

void AppDelegate::terminateNow() {
    // A second signal may end the application while windows are still being asked; their late
    // approval then stops here instead of calling terminate again.
    if (terminating_) return;
    terminating_ = true;
    services_.terminate(0);
}

void AppDelegate::applicationWillTerminate() {
    log_.info("Application will terminate");
    services_.shutdownController();
}

void AppDelegate::applicationDidBecomeActive() {
    // Testing showPopover first avoids querying the screen reader when there is nothing to open.
    if (services_.showPopover && services_.screenReaderRunning()) services_.showPopover();
}

bool AppDelegate::applicationShouldHandleReopen() {
    // Without a tray, starting the application again is how the user gets back to it.
    if (services_.showPopover && (services_.screenReaderRunning() || !services_.trayAvailable()))
        services_.showPopover();
    return false;
}

}  // namespace kestovar
