#pragma once
// Owns the running program once onboarding is over and the extension answers:
// creates the long-lived components in a fixed order, waits until the
// presentation model is in step with the extension, then connects their change
// streams once, and shuts them down in order. Every stream it connects is
// received on the main queue and holds the controller weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/ShellPorts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "shared/util/Version.h"

namespace kestovar {

class AppController : public std::enable_shared_from_this<AppController> {
public:
    // The history store or why there is none (an empty error with no store: nothing was returned).
    struct HistoryOpening {
        std::shared_ptr<HistoryStore> store;
        std::string error;
    };

    // How each component is obtained, called in the order of the start-up sequence.
    struct Components {
        std::shared_ptr<ShellConnectionMonitor> monitor;
        std::shared_ptr<ShellModel> model;
        std::function<std::shared_ptr<ShellUiStatus>()> makeUiStatusModel;
        std::function<std::shared_ptr<ShellHost>(ShellUiStatus&)> makeHost;
        std::function<std::shared_ptr<ShellStatusItem>()> makeStatusItem;
        std::function<std::shared_ptr<ShellPopover>(ShellHost&, ShellStatusItem&)> makePopover;
        std::function<void()> requestFullModelRefresh;
        std::function<HistoryOpening()> openHistoryStore;
        std::function<std::shared_ptr<ShellNetworkObserver>()> makeNetworkObserver;
        std::shared_ptr<ShellNotifications> notifications;
        // Told every activation status too (the session-bus object's signals); may be empty.
        std::function<void(const ActivationStatus&)> activationStatusObserver;
        std::function<std::shared_ptr<ShellScheduling>()> makeScheduling;
        std::function<std::shared_ptr<ShellActivation>()> makeActivation;
        std::function<std::shared_ptr<ShellSessions>(std::shared_ptr<HistoryStore>)> makeSessions;
        // The running version (the main bundle's when not given).
        std::function<Version()> applicationVersion;
        // Ends the process after a fatal error.
        std::function<void(const std::string& message)> fatalStop;
        std::shared_ptr<DispatchQueue> mainQueue;
    };

    // Network snapshots settle this long before they count.
    static constexpr double networkDebounceSeconds = 0.5;
    // After onboarding, the popover opens this long after the model is ready.
    static constexpr double popoverDelaySeconds = 0.5;
    static constexpr const char* kNilDatabaseDescription = "Datastore could not be initialized (nil)";
    static constexpr const char* kNilDatabaseReason =
        "An error occurred during datastore initialization resulting in a nil return";

    static std::shared_ptr<AppController> make(Components components);

    // The start-up sequence; once, on the main queue. openPopover: the popover opens shortly after
    // the model is ready (after onboarding, and on a desktop without a tray).
    void start(bool openPopover);
    // Termination; also when never started (then it only logs).
    void shutdown();
    // Closes the history it opened for good, once what is queued is written: the process ends next.
    void closeStores();
    // Opens the popover when started and not showing already.
    void showPopover();
    void showPreferences();

    bool started() const { return started_; }
    bool ready() const { return ready_; }
    // The UI-wide state once started (the remote-control interface reads it).
    std::shared_ptr<ShellUiStatus> uiStatusModel() const { return uiStatusModel_; }
    std::shared_ptr<ShellModel> model() const { return components_.model; }
    const Logger& log() const { return log_; }

private:
    explicit AppController(Components components);
    void failHistory(const std::string& description, const std::string& reason);
    void recordLaunchVersion();
    void readyStep(bool ready, bool openPopover);
    void connectComponents();
    template <typename T, typename Effect>
    void receive(AnyPublisher<T> source, Effect effect);

    Components components_;
    Logger log_{"AppController"};
    std::shared_ptr<ShellNetworkObserver> scObserver_;
    std::shared_ptr<ShellActivation> activationController_;
    std::shared_ptr<ShellScheduling> schedulingController_;
    std::shared_ptr<ShellSessions> sessionController_;
    std::shared_ptr<HistoryStore> historyStore_;
    std::shared_ptr<ShellStatusItem> statusItem_;
    std::shared_ptr<ShellPopover> popover_;
    std::shared_ptr<ShellHost> hostController_;
    std::shared_ptr<ShellUiStatus> uiStatusModel_;
    bool started_ = false;
    bool ready_ = false;
    std::vector<Cancellable> subscriptions_;
    Cancellable readySubscription_;
};

}  // namespace kestovar
