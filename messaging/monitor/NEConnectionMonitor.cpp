/*
 * Turns status reports into one published state and drives a chain of timed attempts to restore a
 * lost link. A loss given to update() leads through connectionLost() to reconnect(), whose
 * availability and endpoint answers reach endpointReceived(), which subscribes to the model's
 * readiness. From there modelReadyChanged() ends the chain in success, a timeout leads back to
 * reconnect(), and giveUp() ends it in failure. The flags and the retry count have no lock and
 * belong to the main queue, while modelReadyMonitor_ is guarded because the endpoint answer
 * arrives on another queue.
 */
#include "messaging/monitor/NEConnectionMonitor.h"

#include <chrono>
#include <thread>

#include "messaging/coder/XPCEncoder.h"
#include "messaging/manager/NetworkExtensionManager.h"
#include "messaging/status/MachServiceName.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "platform/sysext/SystemExtension.h"
#include "platform/xpcconnection/ServicePath.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

using Status = XPCConnection::Status;

namespace {

// On the starter's own thread, which has nothing else to do meanwhile.
bool awaitListening(const std::string& serviceName) {
    // Checks 40 times with 50 ms between, about 2 s of sleeping; the check after the loop still
    // catches a service that came up during the last sleep.
    for (int poll = 0; poll < 40; ++poll) {
        if (xpc::serviceAcceptsConnections(serviceName)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return xpc::serviceAcceptsConnections(serviceName);
}

// Only the session's program can be started again without asking anyone: root's
// program needs root, which a user's application gets only through an
// administrator's approval, so in system mode a lost filter stays shown.
std::shared_ptr<NEConnectionMonitor> withProgramRestart(std::shared_ptr<NEConnectionMonitor> monitor) {
    auto& extensions = SystemExtensionManager::shared();
    if (extensions.mode() != RunMode::session) return monitor;
    monitor->setRestartProgram([&extensions](NEConnectionMonitor::ProgramStarted started) {
        const auto identifier = XPCConnection::extensionBundle().bundleIdentifier();
        // Leaves without calling started, so programRestarted() never runs for this request and
        // the reconnection goes on by its timeouts instead of giving up.
        if (!identifier) return;
        extensions.restartInstalledIfEnded(*identifier, [started = std::move(started)](bool runs) {
            static const Logger log("NEConnectionMonitor");
            if (!runs) log.error("The filter program could not be started again");
            // Said once it listens: a reconnection before that is refused and waits out its timeout.
            if (runs && !awaitListening(machServiceName(XPCConnection::extensionBundle())))
                log.error("The filter program started again does not accept connections yet");
            // Passes on whether the program runs, even if it does not listen yet: false would make
            // programRestarted() give up, although a later attempt may still get through.
            started(runs);
        });
    });
    return monitor;
}

}  // namespace

std::string_view monitorStateText(NEConnectionMonitor::State state) {
    // Has no default case, so a compiler that checks enum switches can point out a newly added
    // state; a value outside the enum falls through to "unknown".
    switch (state) {
        case NEConnectionMonitor::State::indeterminate: return "indeterminate";
        case NEConnectionMonitor::State::idle: return "idle";
        case NEConnectionMonitor::State::stopped: return "stopped";
        case NEConnectionMonitor::State::running: return "running";
        case NEConnectionMonitor::State::interrupted: return "interrupted";
        case NEConnectionMonitor::State::invalidated: return "invalidated";
    }
    return "unknown";
}

const std::shared_ptr<NEConnectionMonitor>& NEConnectionMonitor::shared() {
    static const std::shared_ptr<NEConnectionMonitor> monitor = withProgramRestart(make(Services{
        [](ContentFilterClient::AvailabilityCompletion completion) {
            ContentFilterClient::shared()->checkAvailability(false, std::move(completion));
        },
        endpointRequest([](auto completion) {
            ContentFilterClient::shared()->getModelSyncConnectionEndpoint(std::move(completion));
        }),
        [] { ContentFilterClient::shared()->requestFullModelRefresh(); },
        [](const LLXPCListenerEndpoint& endpoint) { ModelSyncClient::shared()->connect(endpoint); },
        [] { return ModelSyncClient::shared()->liveConnection(); },
        []() -> AnyPublisher<bool> {
            // Looked up at each endpoint rather than once, so a model installed after the monitor
            // was made is found. Without a model the empty publisher reports nothing and the
            // attempt runs into its timeout.
            auto model = ModelSyncClient::shared()->model();
            return model ? model->modelReady() : AnyPublisher<bool>();
        },
        NetworkExtensionManager::sharedFilterSwitch(),
        DispatchQueue::main(),
    }));
    return monitor;
}

std::function<void(NEConnectionMonitor::EndpointReply)> NEConnectionMonitor::endpointRequest(EndpointCall call) {
    return [call = std::move(call)](EndpointReply reply) {
        call([reply = std::move(reply)](const ContentFilterClient::Result<std::shared_ptr<LLXPCListenerEndpoint>>& result) {
            if (auto* endpoint = std::get_if<std::shared_ptr<LLXPCListenerEndpoint>>(&result)) reply(*endpoint);
        });
    };
}

std::shared_ptr<NEConnectionMonitor> NEConnectionMonitor::make(Services services) {
    return std::shared_ptr<NEConnectionMonitor>(new NEConnectionMonitor(std::move(services)));
}

void NEConnectionMonitor::setEnableFilter(std::function<void(std::function<void(std::optional<std::string>)>)> enableFilter) {
    services_.enableFilter = std::move(enableFilter);
}

void NEConnectionMonitor::setRestartProgram(std::function<void(ProgramStarted)> restartProgram) {
    restartProgram_ = std::move(restartProgram);
}

void NEConnectionMonitor::setRestartProgram(std::function<void()> restartProgram) {
    // Drops the answer callback: with this overload programRestarted() is never reached, so a
    // failed start cannot end the reconnection early and only the attempts running out does.
    restartProgram_ = [restart = std::move(restartProgram)](const ProgramStarted&) {
        if (restart) restart();
    };
}

void NEConnectionMonitor::restartProgramWithinBudget() {
    if (!restartProgram_) return;
    // A refusal skips only the start, not the reconnection. With a loss at 0 s and every attempt
    // timing out, the starts at 0, 5 and 10 s use up the budget of 3; the attempts begun at 15 and
    // 20 s go ahead without one.
    if (!programRestarts_.take(Clock::current()->uptime())) {
        log_.error("The filter program was started again {} times within {} seconds: not starting it again",
                   maxProgramRestarts, kProgramRestartWindow);
        return;
    }
    log_.info("Starting the filter program again if it ended");
    std::weak_ptr<NEConnectionMonitor> weak = weak_from_this();
    // The answer may come on any queue, so it hops to the main queue before touching the
    // reconnection's unlocked fields. The weak pointer lets a late answer find the monitor gone.
    restartProgram_([weak, mainQueue = services_.mainQueue](bool runs) {
        mainQueue->async([weak, runs] {
            if (auto self = weak.lock()) self->programRestarted(runs);
        });
    });
}

void NEConnectionMonitor::programRestarted(bool runs) {
    // A late answer, after the model came back in step or the monitor gave up, must not start or
    // end anything.
    if (!reconnecting_) return;
    if (runs) {
        // The attempt made while the program was being started found nothing listening: the
        // program listens now, and the blocked applications must not wait out the attempt's timeout.
        if (!attemptFailed_) return;
        // Ends the refused attempt's timer first, so that its timeout cannot start another attempt
        // beside this one. The early retry still counts: if attempt 1 was refused, this one is
        // attempt 2 of 5.
        reconnectMonitor_.cancel();
        reconnect();
        return;
    }
    log_.error("The filter program could not be started again, the connection is lost for good");
    giveUp();
}

void NEConnectionMonitor::giveUp() {
    reconnecting_ = false;
    // Further losses give up at once too, until the service answers again.
    neConnectionRetries_ = maxNEConnectionRetries;
    reconnectMonitor_.cancel();
    {
        std::lock_guard lock(modelReadyMutex_);
        // Only moved out under the lock; the queued block holds the subscription, so it is
        // released there and not in the middle of this call.
        services_.mainQueue->async([finished = std::make_shared<Cancellable>(std::move(modelReadyMonitor_))] {});
    }
    state.send(State::invalidated);
}

void NEConnectionMonitor::update(Status xpcStatus, ExtensionPointStatus filterStatus) {
    xpcStatus_ = xpcStatus;
    // Stored even when nothing is published below: modelReadyChanged() reads it to choose between
    // stopped and running once the link is back.
    contentFilterStatus_ = filterStatus;
    log_.info("XPC Status={}, Filter Status={}", statusText(xpcStatus), extensionPointStatusText(filterStatus));
    switch (xpcStatus) {
        case Status::interrupted:
        case Status::invalidated:
            connectionLost();
            break;
        case Status::running:
            // The service answers a reconnection's check before the model is in
            // step: the link is back, and said so, only once the model is.
            if (reconnecting_) break;
            // Reached only outside a reconnection. If an answered check reset the count during
            // one, a service that answers but never gets its model in step would be retried
            // without end.
            neConnectionRetries_ = 0;
            if (filterStatus == ExtensionPointStatus::stopped) state.send(State::stopped);
            else if (filterStatus == ExtensionPointStatus::running) state.send(State::running);
            break;
        case Status::stopped:
        case Status::indeterminate:
        case Status::unableToConnect:
            break;
    }
}

void NEConnectionMonitor::connectionLost() {
    if (reconnecting_) {
        // The reconnection under way goes on: its attempts retry until one holds.
        log_.info("Connection lost while reconnecting");
        attemptFailed_ = true;
        return;
    }
    if (neConnectionRetries_ >= maxNEConnectionRetries) {
        reconnect();  // lost for good until the service answers again
        return;
    }
    // Set before the state is sent and the restart requested, because programRestarted() ignores
    // any answer that arrives while this is false.
    reconnecting_ = true;
    state.send(State::interrupted);
    restartProgramWithinBudget();
    // Tested again because a failed start may already have led to giveUp(); a new attempt would
    // then only report the loss a second time.
    if (reconnecting_) reconnect();
}

void NEConnectionMonitor::reconnect() {
    log_.info("Reconnecting to the filter service");
    // The count rises before each attempt, so five run (1 to 5) and the sixth call gives up, about
    // 25 s after the loss if each one times out.
    if (neConnectionRetries_ >= maxNEConnectionRetries) {
        log_.error("Max connection retries reached, stopping");
        giveUp();
        return;
    }
    ++neConnectionRetries_;
    attemptFailed_ = false;
    std::weak_ptr<NEConnectionMonitor> weak = weak_from_this();
    const auto mainQueue = services_.mainQueue;
    // Serves purely as a timer: the publisher sends no value, so the sink's completion is the
    // timeout. Assigning here replaces the previous attempt's timer.
    reconnectMonitor_ = AnyPublisher<bool>()
                            .timeout(kAttemptTimeout, mainQueue)
                            .sink([](bool) {}, [weak, mainQueue](const Completion<Never>&) {
                                auto self = weak.lock();
                                if (!self) return;
                                self->log_.info("Connection timeout, retrying…");
                                // Released after this handler returns: it belongs to that subscription.
                                mainQueue->async([self, finished = std::make_shared<Cancellable>(
                                                            std::move(self->reconnectMonitor_))] {
                                    // The model may have come in step between the timeout and this
                                    // block. The test also means that a direct call to reconnect()
                                    // outside a reconnection makes one attempt without retries.
                                    if (!self->reconnecting_) return;
                                    // The program may have died again meanwhile.
                                    self->restartProgramWithinBudget();
                                    if (self->reconnecting_) self->reconnect();
                                });
                            });
    if (!services_.checkAvailability) return;  // nothing to ask: the attempt's timeout retries
    services_.checkAvailability([weak](ContentFilterClient::Availability availability) {
        auto self = weak.lock();
        // Any other answer ends the step silently; the timer already running brings the next
        // attempt.
        if (!self || availability != ContentFilterClient::Availability::installed) return;
        self->services_.getModelSyncEndpoint([weak](std::shared_ptr<LLXPCListenerEndpoint> endpoint) {
            if (auto strong = weak.lock()) strong->endpointReceived(endpoint);
        });
    });
}

void NEConnectionMonitor::endpointReceived(const std::shared_ptr<LLXPCListenerEndpoint>& endpoint) {
    if (!endpoint) {
        log_.error("No endpoint received from extension");
        return;
    }
    log_.info("Received low-level endpoint from extension for model sync");
    // ModelSyncClient keeps a channel that is still live and replaces a lost one, telling the
    // model first, so readiness left from the old channel does not count for the new one.
    services_.connectModelSync(*endpoint);
    auto ping = SerializedUpdate::encodeMessage(SerializedUpdate::UpdateType::new_, XPCPayload::ping(),
                                                [](const SerializedUpdate& u) { return XPCEncoder::encode(u); });
    if (auto channel = services_.modelSyncConnection(); channel && ping) channel->xpcConnection->sendMessage(ping->encoded);

    std::weak_ptr<NEConnectionMonitor> weak = weak_from_this();
    // The current value arrives first: if the channel survived with its model in step, the attempt
    // succeeds at once. Delivery on the main queue lets modelReadyChanged() use the unlocked
    // fields.
    Cancellable subscription = services_.modelReady().receiveOn(services_.mainQueue).sink([weak](bool ready) {
        if (auto self = weak.lock()) self->modelReadyChanged(ready);
    });
    {
        // Declared before the lock, hence destroyed after it: the older attempt's subscription is
        // cancelled with the mutex already released.
        Cancellable previous;
        std::lock_guard lock(modelReadyMutex_);
        previous = std::move(modelReadyMonitor_);
        modelReadyMonitor_ = std::move(subscription);
    }
    services_.requestFullModelRefresh();
}

void NEConnectionMonitor::modelReadyChanged(bool ready) {
    if (!ready) return;
    if (!services_.modelSyncConnection()) {
        // A model in step from before the loss says nothing about the link: the
        // channel is gone, so this attempt goes on until its timeout.
        log_.info("Model ready without a model-sync channel, not re-established");
        return;
    }
    log_.info("Connection re-established");
    reconnectMonitor_.cancel();
    {
        std::lock_guard lock(modelReadyMutex_);
        // Ended after this delivery returns: the handler runs inside that subscription.
        services_.mainQueue->async([finished = std::make_shared<Cancellable>(std::move(modelReadyMonitor_))] {});
    }
    neConnectionRetries_ = 0;
    // Kept because the flag is cleared before the state goes out, so subscribers see the
    // reconnection as finished. A model that comes in step without a reconnection sends
    // modelSynchronized but leaves the state alone.
    const bool wasReconnecting = reconnecting_;
    reconnecting_ = false;
    if (wasReconnecting)
        state.send(contentFilterStatus_ == ExtensionPointStatus::stopped ? State::stopped : State::running);
    modelSynchronized.send(true);
}

void NEConnectionMonitor::restartFilter() {
    log_.info("Content Filter re-start requested");
    if (!services_.enableFilter) {
        log_.error("Filter re-start error {}", "no filter manager");
        return;
    }
    std::weak_ptr<NEConnectionMonitor> weak = weak_from_this();
    // The outcome is only logged; the published state changes when update() receives a new status.
    services_.enableFilter([weak](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) self->log_.error("Filter re-start error {}", *error);
        else self->log_.info("Filter re-start completed");
    });
}

}  // namespace kestovar
