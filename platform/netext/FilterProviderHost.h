#pragma once
// The platform's side of a content filter: it links a provider to its flow
// source, starts and stops the filter on the main queue, and lets the flows
// run only once the provider's start completed without error.
// NEProvider::startSystemExtensionMode() is what the filter program's main
// calls: it makes the registered provider, picks the flow source for the run
// mode and starts the filter.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/netext/FilterProvider.h"
#include "platform/netext/FlowSource.h"

namespace kestovar {

class FilterProviderHost : public std::enable_shared_from_this<FilterProviderHost> {
public:
    enum class State { stopped, starting, running, stopping };
    using StartDone = std::function<void(std::optional<NEProviderError>)>;

    static std::shared_ptr<FilterProviderHost> make(std::shared_ptr<NEFilterDataProvider> provider,
                                                    std::shared_ptr<FlowSource> source);

    // Both run on the main queue and call `done` there. Starting a filter that
    // is not stopped, or stopping one that is not running, only calls `done`
    // (start: with an error).
    void startFilter(StartDone done = {});
    void stopFilter(NEProviderStopReason reason, std::function<void()> done = {});

    State state() const;
    const std::shared_ptr<NEFilterDataProvider>& provider() const { return provider_; }
    const std::shared_ptr<FlowSource>& source() const { return source_; }

private:
    FilterProviderHost(std::shared_ptr<NEFilterDataProvider> provider, std::shared_ptr<FlowSource> source);
    void started(std::optional<NEProviderError> error, StartDone done);

    const std::shared_ptr<NEFilterDataProvider> provider_;
    const std::shared_ptr<FlowSource> source_;
    mutable std::mutex mutex_;
    State state_ = State::stopped;
};

class NEProvider {
public:
    using ProviderFactory = std::function<std::shared_ptr<NEFilterDataProvider>()>;
    using SourceFactory = std::function<std::shared_ptr<FlowSource>()>;

    // Environment variable naming a scenario file to replay (session mode's demo and tests).
    static constexpr const char* scenarioVariable = "KESTOVAR_FLOW_SCENARIO";

    // The program's filter data provider class (on the original platform the bundle's Info.plist names it).
    static void registerFilterDataProvider(ProviderFactory factory);
    // Where flows come from. Without a factory: the scenario named by
    // KESTOVAR_FLOW_SCENARIO, else a source without flows.
    static void setFlowSourceFactory(SourceFactory factory);

    // Serves as the system extension: makes the provider and its flow source,
    // ends the program on SIGTERM ("Provider disabled") and SIGINT ("User
    // initiated") through terminate(), and starts the filter from the main
    // queue's loop; a start that fails ends the program through the
    // termination handler. Answers false, after logging why, when no provider
    // is registered or the scenario cannot be read.
    static bool startSystemExtensionMode();
    // The system stops the filter (no effect unless it runs).
    static void stopFilter(NEProviderStopReason reason);

    // How the program ends when the system ends it: the filter's start failed
    // (with the error), or the program was asked to end (none; after the
    // filter's stop when one was starting or running). Called on the main
    // queue, possibly more than once. Without a handler nothing ends.
    using TerminationHandler = std::function<void(std::optional<NEProviderError>)>;
    static void setTerminationHandler(TerminationHandler handler);
    // The system asks the program to end: a starting or running filter is
    // stopped first, then the termination handler ends the program (with no
    // error), whatever state the filter was in. Returns at once.
    static void terminate(NEProviderStopReason reason);
    // The host made by startSystemExtensionMode, if any.
    static std::shared_ptr<FilterProviderHost> host();
    // Forgets the factories, the termination handler and the host (tests).
    static void reset();
};

}  // namespace kestovar
