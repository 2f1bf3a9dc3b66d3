/*
 * Starts the installed extension through an activation request and reports how that went.
 * startInstalledExtension answers early when the mode, a missing installation or a running program
 * leaves nothing to start; otherwise StartOnly, the request's delegate, turns the manager's
 * callbacks into an outcome. A successful start then passes through awaitListening, which polls
 * the service before the caller hears of it.
 */
#include "app/shell/InstalledExtensionStart.h"

#include "platform/log/Log.h"
#include "platform/xpcconnection/ServicePath.h"

namespace kestovar {

namespace {

const Logger& installedExtensionStartLog() {
    static const Logger logger("ExtensionStart");
    return logger;
}

// Activation of the installed build only makes sure it runs; another build
// would be a replacement, which is refused.
class StartOnly final : public SystemExtensionRequestDelegate {
public:
    explicit StartOnly(std::function<void(InstalledExtensionStart)> done) : done_(std::move(done)) {}

    // Only answers the question whether to replace; done_ is left to the finish and fail
    // callbacks, so the outcome is not reported from here.
    SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest&,
                                                                 const SystemExtensionProperties& existing,
                                                                 const SystemExtensionProperties& replacement) override {
        installedExtensionStartLog().info("Installed extension build {} is not this application's {}, left to onboarding",
                   existing.bundleVersion, replacement.bundleVersion);
        return SystemExtensionReplacementAction::cancel;
    }
    // Waiting for approval is not an outcome, so done_ stays uncalled until the request finishes
    // or fails.
    void requestNeedsUserApproval(SystemExtensionRequest&) override {}
    void requestDidFinish(SystemExtensionRequest& request, SystemExtensionRequestResult) override {
        installedExtensionStartLog().info("Started installed extension {}", request.identifier());
        done_(InstalledExtensionStart::started);
    }
    void requestDidFail(SystemExtensionRequest& request, const SystemExtensionError& error) override {
        installedExtensionStartLog().error("Cannot start installed extension {}: {}", request.identifier(), error.message);
        done_(InstalledExtensionStart::failed);
    }

private:
    std::function<void(InstalledExtensionStart)> done_;
};

constexpr double kListenPoll = 0.05;

// Probes first and waits afterwards, so a service that already listens is reported without delay.
// Each retry takes 0.05 off the patience: 5 seconds allow about 100 retries. Only the waits are
// counted, not the time the probes take.
void awaitListening(std::string serviceName, std::shared_ptr<DispatchQueue> queue, double patience,
                    std::function<void(InstalledExtensionStart)> done) {
    if (xpc::serviceAcceptsConnections(serviceName)) return done(InstalledExtensionStart::started);
    // Running out of patience still counts as started, because the program did start; only the log
    // tells the two cases apart.
    if (patience <= 0) {
        installedExtensionStartLog().error("Started extension does not accept connections on {} yet", serviceName);
        return done(InstalledExtensionStart::started);
    }
    queue->asyncAfter(kListenPoll, [serviceName = std::move(serviceName), queue, patience, done = std::move(done)] {
        awaitListening(serviceName, queue, patience - kListenPoll, done);
    });
}

}  // namespace

const char* installedExtensionStartName(InstalledExtensionStart outcome) {
    switch (outcome) {
        case InstalledExtensionStart::notSessionMode: return "notSessionMode";
        case InstalledExtensionStart::notInstalled: return "notInstalled";
        case InstalledExtensionStart::alreadyRunning: return "alreadyRunning";
        case InstalledExtensionStart::started: return "started";
        case InstalledExtensionStart::failed: return "failed";
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler that
    // checks switches can point out a new enumerator that has no name here.
    return "failed";
}

void startInstalledExtension(SystemExtensionManager& manager, const std::string& identifier,
                             const std::string& serviceName, std::shared_ptr<DispatchQueue> queue,
                             std::function<void(InstalledExtensionStart)> done, double listenPatience) {
    // Early outcomes are posted to the queue instead of being called from inside this function.
    // The lambda keeps its own copy of done, so moving done into the delegate below does not
    // affect it.
    auto answer = [queue, done](InstalledExtensionStart outcome) { queue->async([done, outcome] { done(outcome); }); };
    if (manager.mode() != RunMode::session) return answer(InstalledExtensionStart::notSessionMode);
    if (!manager.installedExtension(identifier)) return answer(InstalledExtensionStart::notInstalled);
    if (manager.runningExtension(identifier)) return answer(InstalledExtensionStart::alreadyRunning);
    auto request = SystemExtensionRequest::activationRequest(identifier, queue);
    request->setDelegate(std::make_shared<StartOnly>(
        [serviceName, queue, listenPatience, done = std::move(done)](InstalledExtensionStart outcome) {
            if (outcome != InstalledExtensionStart::started) return done(outcome);
            awaitListening(serviceName, queue, listenPatience, done);
        }));
    manager.submitRequest(std::move(request));
}

}  // namespace kestovar
