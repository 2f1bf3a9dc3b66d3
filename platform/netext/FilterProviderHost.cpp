/*
 * Takes a filter provider and its flow source through start and stop, and ties the end of the
 * program to them. State changes happen on the main queue: a start goes from stopped to starting,
 * and the provider's answer settles it as running or stopped; a stop halts the source, then the
 * provider, and ends in stopped. A process-wide registry keeps the factories, the termination
 * handler and the host, so the provider factory has to be registered before the system extension
 * mode starts. SIGTERM and SIGINT pass through an eventfd and a watcher thread into the same
 * termination path that other code can call.
 */
#include "platform/netext/FilterProviderHost.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/ScriptedFlowSource.h"

namespace kestovar {
namespace {

const Logger& filterProviderHostLog() {
    static const Logger logger("NEProvider");
    return logger;
}

}  // namespace

// Start and stop call shared_from_this(), which needs the host to be owned by a shared_ptr from
// the beginning.
std::shared_ptr<FilterProviderHost> FilterProviderHost::make(std::shared_ptr<NEFilterDataProvider> provider,
                                                             std::shared_ptr<FlowSource> source) {
    return std::shared_ptr<FilterProviderHost>(new FilterProviderHost(std::move(provider), std::move(source)));
}

FilterProviderHost::FilterProviderHost(std::shared_ptr<NEFilterDataProvider> provider, std::shared_ptr<FlowSource> source)
    : provider_(std::move(provider)), source_(std::move(source)) {}

FilterProviderHost::State FilterProviderHost::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FilterProviderHost::startFilter(StartDone done) {
    // The captured self keeps the host alive until the block has run, even if the caller drops its
    // own reference.
    DispatchQueue::main()->async([self = shared_from_this(), done = std::move(done)]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            if (self->state_ != State::stopped) {
                if (done) done(NEProviderError{kNEFilterErrorDomain, 6, "The filter is not stopped"});
                return;
            }
            self->state_ = State::starting;
        }
        // Linked before the provider starts, so that it can already apply settings from within its
        // own startFilter.
        self->provider_->setFlowSource(self->source_);
        // The provider may complete on any thread, and only once counts.
        auto once = std::make_shared<std::atomic<bool>>(false);
        self->provider_->startFilter([self, once, done = std::move(done)](std::optional<NEProviderError> error) mutable {
            // exchange returns the value from before: the first call sees false and goes on, a
            // second sees true and leaves, so done is moved out once.
            if (once->exchange(true)) return;
            DispatchQueue::main()->async([self, error = std::move(error), done = std::move(done)]() mutable {
                self->started(std::move(error), std::move(done));
            });
        });
    });
}

void FilterProviderHost::started(std::optional<NEProviderError> error, StartDone done) {
    {
        std::lock_guard lock(mutex_);
        // A stop that came while starting has the last word.
        if (state_ != State::starting) error = error ? error : NEProviderError{kNEFilterErrorDomain, 6, "The filter was stopped while starting"};
        else state_ = error ? State::stopped : State::running;
    }
    if (error) {
        filterProviderHostLog().error("The filter did not start: {}", error->localizedDescription);
    } else {
        // Flows begin only after the provider has reported success and the state is running.
        source_->start(provider_);
    }
    if (done) done(std::move(error));
}

void FilterProviderHost::stopFilter(NEProviderStopReason reason, std::function<void()> done) {
    DispatchQueue::main()->async([self = shared_from_this(), reason, done = std::move(done)]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            // A stop is accepted during starting as well; when already stopping or stopped, done
            // is called at once, without waiting for a stop under way.
            if (self->state_ != State::running && self->state_ != State::starting) {
                if (done) done();
                return;
            }
            self->state_ = State::stopping;
        }
        // The source goes first, while the provider has not yet been told to stop. When the stop
        // comes during starting, the source has not been started by this run, so its stop() must
        // accept that.
        self->source_->stop();
        auto once = std::make_shared<std::atomic<bool>>(false);
        self->provider_->stopFilter(reason, [self, once, done = std::move(done)]() mutable {
            if (once->exchange(true)) return;
            DispatchQueue::main()->async([self, done = std::move(done)] {
                {
                    std::lock_guard lock(self->mutex_);
                    // Set only when the provider has answered; until then a new start is refused.
                    self->state_ = State::stopped;
                }
                if (done) done();
            });
        });
    });
}

// ---------------------------------------------------------------------------

namespace {

// The mutex guards all the other fields. A host that is set means the mode was started, and it
// stays set after the filter stops, so a second start needs reset() first.
struct Registry {
    std::mutex mutex;
    NEProvider::ProviderFactory providerFactory;
    NEProvider::SourceFactory sourceFactory;
    NEProvider::TerminationHandler terminationHandler;
    std::shared_ptr<FilterProviderHost> host;
    bool terminating = false;  // once asked to end, a start that fails is no news
};

Registry& registry() {
    static auto* instance = new Registry;  // outlives every static destructor that might stop the filter
    return *instance;
}

// Termination signals become a filter stop on the main queue. The handler only
// writes to an eventfd; a watcher thread does the rest.
std::atomic<int> signalWake{-1};
// Of two signals that come before the watcher looks, the later one decides the reason.
std::atomic<int> lastSignal{0};

void onTerminationSignal(int signal) {
    // write may change errno, and the handler can interrupt code that is about to read it.
    const int savedErrno = errno;
    // Stored before the write, so the watcher finds the signal when it wakes.
    lastSignal.store(signal);
    // An eventfd takes an 8-byte integer, which it adds to its counter.
    const std::uint64_t one = 1;
    const int fd = signalWake.load();
    if (fd >= 0) [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    errno = savedErrno;
}

void stopOnTerminationSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) {
            filterProviderHostLog().error("Termination signals will not stop the filter: eventfd failed (errno {})", errno);
            // Returns before the handlers are installed, so both signals keep the effect they had.
            return;
        }
        // Set before the handlers are installed, so a handler does not find -1 and lose its
        // signal.
        signalWake.store(fd);
        std::thread([fd] {
            for (;;) {
                std::uint64_t count = 0;
                // Blocks while the counter is 0, then takes its value and clears it: three signals
                // before one read give a count of 3 and a single terminate call.
                if (::read(fd, &count, sizeof count) != sizeof count) {
                    if (errno == EINTR) continue;
                    return;
                }
                const auto reason = lastSignal.load() == SIGINT ? NEProviderStopReason::userInitiated
                                                                : NEProviderStopReason::providerDisabled;
                // Takes a mutex and posts to a queue, which a signal handler must not do; hence
                // the thread.
                NEProvider::terminate(reason);
            }
        }).detach();
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // Blocking calls that support it resume after the handler instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
}

std::shared_ptr<FlowSource> sourceFromEnvironment() {
    const char* scenario = std::getenv(NEProvider::scenarioVariable);
    // An empty variable counts as unset.
    if (!scenario || !*scenario) {
        filterProviderHostLog().notice("No flow scenario given ({}): the filter sees no flows in this mode", NEProvider::scenarioVariable);
        return ScriptedFlowSource::make(FlowScenario{});
    }
    try {
        auto loaded = FlowScenario::load(scenario);
        filterProviderHostLog().notice("Replaying flow scenario {}", scenario);
        return ScriptedFlowSource::make(std::move(loaded));
    } catch (const FlowScenarioError& error) {
        filterProviderHostLog().error("The flow scenario cannot be used: {}", error.what());
        // Null makes startSystemExtensionMode return false.
        return nullptr;
    }
}

// On the main queue.
void endProgram(std::optional<NEProviderError> error) {
    // Copied under the lock and called outside it, so the handler may itself use the NEProvider
    // functions that take this mutex.
    NEProvider::TerminationHandler handler;
    {
        std::lock_guard lock(registry().mutex);
        handler = registry().terminationHandler;
    }
    if (handler) handler(std::move(error));
}

}  // namespace

void NEProvider::registerFilterDataProvider(ProviderFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().providerFactory = std::move(factory);
}

void NEProvider::setFlowSourceFactory(SourceFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().sourceFactory = std::move(factory);
}

bool NEProvider::startSystemExtensionMode() {
    ProviderFactory providerFactory;
    SourceFactory sourceFactory;
    {
        std::lock_guard lock(registry().mutex);
        if (registry().host) {
            filterProviderHostLog().error("The system extension mode has started already");
            return false;
        }
        // Copied out because the factories run without the lock and may call back into NEProvider.
        providerFactory = registry().providerFactory;
        sourceFactory = registry().sourceFactory;
    }
    if (!providerFactory) {
        filterProviderHostLog().error("No filter data provider is registered");
        return false;
    }
    // A registered factory takes precedence over the scenario variable. The source comes before
    // the provider, so no provider is made when the scenario is unusable.
    auto source = sourceFactory ? sourceFactory() : sourceFromEnvironment();
    if (!source) return false;
    auto provider = providerFactory();
    if (!provider) {
        filterProviderHostLog().error("The filter data provider could not be made");
        return false;
    }
    auto host = FilterProviderHost::make(std::move(provider), std::move(source));
    {
        std::lock_guard lock(registry().mutex);
        // Stored before the signal handlers and the start, so that an early terminate finds a host
        // to stop.
        registry().host = host;
    }
    stopOnTerminationSignals();
    // A filter that cannot start leaves nothing to serve: the program ends rather than idle.
    host->startFilter([](std::optional<NEProviderError> error) {
        if (!error) return;
        {
            std::lock_guard lock(registry().mutex);
            // terminate() brings its own call of the handler, so the error of a start it cut short
            // is dropped here.
            if (registry().terminating) return;
        }
        endProgram(std::move(error));
    });
    // True means the start was asked for; a failure of the provider arrives later through the
    // termination handler.
    return true;
}

void NEProvider::stopFilter(NEProviderStopReason reason) {
    if (auto current = host()) current->stopFilter(reason);
}

void NEProvider::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(registry().mutex);
    registry().terminationHandler = std::move(handler);
}

void NEProvider::terminate(NEProviderStopReason reason) {
    {
        std::lock_guard lock(registry().mutex);
        // Set before the stop is posted, so the start callback sees it when that stop makes the
        // start fail.
        registry().terminating = true;
    }
    // A starting or running filter is stopped first (its provider ends the program too); in
    // every other state the stop is a no-op and the handler alone ends the program.
    if (auto current = host()) {
        current->stopFilter(reason, [] { endProgram(std::nullopt); });
    } else {
        // Posted, so that the handler runs on the main queue here too.
        DispatchQueue::main()->async([] { endProgram(std::nullopt); });
    }
}

std::shared_ptr<FilterProviderHost> NEProvider::host() {
    // The mutex is not recursive: callers must have released it, as terminate() does by closing
    // its block first.
    std::lock_guard lock(registry().mutex);
    return registry().host;
}

// Only the registry's reference to the host goes; a running filter is not stopped, and the signal
// handlers with their watcher stay in place.
void NEProvider::reset() {
    std::lock_guard lock(registry().mutex);
    registry().providerFactory = nullptr;
    registry().sourceFactory = nullptr;
    registry().terminationHandler = nullptr;
    registry().terminating = false;
    registry().host.reset();
}

}  // namespace kestovar
