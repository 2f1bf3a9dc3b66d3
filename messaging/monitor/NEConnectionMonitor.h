#pragma once
// Joins the state of the connection to the extension's service and the state
// of the filter configuration into the one state the user interface shows,
// and re-establishes the link when the connection drops: check the extension,
// fetch the model-sync endpoint, connect, greet it with a ping, ask for the
// whole model and wait until the model is in step. Each attempt gets 5 s.
// While it reconnects the state is interrupted, and running again once the
// model is in step; it is invalidated only when reconnecting failed for good:
// 5 attempts ran out, or the program could not be started again. All
// operations run on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/client/ContentFilterClient.h"
#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/manager/ExtensionPointStatus.h"
#include "messaging/status/XPCConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/process/RestartBudget.h"
#include "platform/reactive/Reactive.h"

namespace kestovar {

class NEConnectionMonitor : public std::enable_shared_from_this<NEConnectionMonitor> {
public:
    enum class State : std::int64_t { indeterminate = 0, idle = 1, stopped = 2, running = 3, interrupted = 4, invalidated = 5 };

    static constexpr std::int64_t maxNEConnectionRetries = 5;
    static constexpr double kAttemptTimeout = 5.0;

    // What the monitor uses of the extension client, the model-sync client and the manager.
    struct Services {
        std::function<void(ContentFilterClient::AvailabilityCompletion)> checkAvailability;
        // Delivers the endpoint, or nullptr when the extension grants none (see endpointRequest).
        std::function<void(std::function<void(std::shared_ptr<LLXPCListenerEndpoint>)>)> getModelSyncEndpoint;
        std::function<void()> requestFullModelRefresh;
        std::function<void(const LLXPCListenerEndpoint&)> connectModelSync;
        // The model-sync channel while it is up; nullptr once it is lost.
        std::function<std::shared_ptr<LLXPCConnection>()> modelSyncConnection;
        std::function<AnyPublisher<bool>()> modelReady;
        // Enables the filter configuration; completes with nothing or the failure's text.
        std::function<void(std::function<void(std::optional<std::string>)>)> enableFilter;
        std::shared_ptr<DispatchQueue> mainQueue;
    };

    using EndpointReply = std::function<void(std::shared_ptr<LLXPCListenerEndpoint>)>;
    using EndpointCall = std::function<void(ContentFilterClient::Completion<std::shared_ptr<LLXPCListenerEndpoint>>)>;
    // The endpoint step over the client's call: the endpoint or nullptr when the extension
    // answered; a failed call is not answered (the client logged it, the attempt's timeout goes on).
    static std::function<void(EndpointReply)> endpointRequest(EndpointCall call);

    // The application's monitor over the shared clients; its filter switch is
    // the network-extension manager's (setEnableFilter can replace it).
    static const std::shared_ptr<NEConnectionMonitor>& shared();
    static std::shared_ptr<NEConnectionMonitor> make(Services services);

    void setEnableFilter(std::function<void(std::function<void(std::optional<std::string>)>)> enableFilter);

    // A lost connection usually means the filter program died: when one is set,
    // this starts the installed program again (it does nothing while the program
    // runs) before reconnecting. A program that keeps dying is started at most
    // maxProgramRestarts times within kProgramRestartWindow seconds of the
    // process clock; after that the reconnection runs out of attempts and the
    // loss stays shown, rather than restarting a crashing program for ever.
    // The restart answers whether the program runs (on any queue); a program
    // that could not be started ends the reconnection at once.
    static constexpr std::size_t maxProgramRestarts = 3;
    static constexpr double kProgramRestartWindow = 60.0;
    using ProgramStarted = std::function<void(bool runs)>;
    void setRestartProgram(std::function<void(ProgramStarted)> restartProgram);
    void setRestartProgram(std::function<void()> restartProgram);
    std::size_t recentProgramRestarts() const { return programRestarts_.recent(); }

    void update(XPCConnection::Status xpcStatus, ExtensionPointStatus filterStatus);
    void restartFilter();
    void reconnect();

    CurrentValueSubject<State> state{State::indeterminate};
    PassthroughSubject<bool> modelSynchronized;

    XPCConnection::Status xpcStatus() const { return xpcStatus_; }
    ExtensionPointStatus contentFilterStatus() const { return contentFilterStatus_; }
    std::int64_t neConnectionRetries() const { return neConnectionRetries_; }
    // A dropped connection is being re-established.
    bool reconnecting() const { return reconnecting_; }

private:
    explicit NEConnectionMonitor(Services services) : services_(std::move(services)) {}
    void endpointReceived(const std::shared_ptr<LLXPCListenerEndpoint>& endpoint);
    void modelReadyChanged(bool ready);
    void connectionLost();
    void restartProgramWithinBudget();
    void programRestarted(bool runs);
    void giveUp();

    Services services_;
    Logger log_{"NEConnectionMonitor"};
    XPCConnection::Status xpcStatus_ = XPCConnection::Status::indeterminate;
    ExtensionPointStatus contentFilterStatus_ = ExtensionPointStatus::indeterminate;
    Cancellable reconnectMonitor_;
    std::mutex modelReadyMutex_;  // the endpoint step runs on the reply queue
    Cancellable modelReadyMonitor_;
    std::int64_t neConnectionRetries_ = 0;
    bool reconnecting_ = false;
    bool attemptFailed_ = false;  // the attempt under way was refused before its timeout
    std::function<void(ProgramStarted)> restartProgram_;
    RestartBudget programRestarts_{maxProgramRestarts, seconds(kProgramRestartWindow)};  // on the clock's uptime
};

std::string_view monitorStateText(NEConnectionMonitor::State state);

}  // namespace kestovar
