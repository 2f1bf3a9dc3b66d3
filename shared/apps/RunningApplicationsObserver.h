#pragma once
// A copy of the list of running applications, refreshed on its own queue, so
// that look-ups by pid or identifier never wait for /proc: a reader takes the
// current copy at once, and a look-up that misses asks for a refresh that
// runs later on the observer's queue.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/process/RunningApplications.h"

namespace kestovar {

class RunningApplicationsObserver {
  public:
    using Source = std::function<std::vector<RunningApplication>()>;
    using List = std::vector<RunningApplication>;

    // Reads the running applications of this user from /proc.
    RunningApplicationsObserver();
    // Reads them from `source`, on `queue` (tests pass their own).
    RunningApplicationsObserver(Source source, std::shared_ptr<DispatchQueue> queue);

    const std::shared_ptr<DispatchQueue>& serializationQueue() const { return queue_; }

    // The current copy, without waiting; empty until the first reload ran.
    std::shared_ptr<const List> runningApplications() const { return state_->list.load(); }

    // Replaces the copy with the source's current list, on the caller's
    // thread (the observer's queue does this for requestReload()).
    void reloadRunningApplications();
    // Asks for a reload on the observer's queue; requests made while one is
    // waiting are served by it. Never waits.
    void requestReload();
    // How many reloads have run.
    std::uint64_t generation() const { return state_->generation.load(); }

    // The first entry with that pid in the current copy.
    std::optional<RunningApplication> findApplication(pid_t pid) const;
    // The entries of the current copy that satisfy `where`, sorted by `order`.
    List applications(const std::function<bool(const RunningApplication&)>& where,
                      const std::function<bool(const RunningApplication&, const RunningApplication&)>& order) const;
    // findApplication, and on a miss a reload request; never waits.
    std::optional<RunningApplication> runningApplication(pid_t pid);

  private:
    // Shared with the queued reloads, which may outlive the observer.
    struct State {
        Source source;
        std::atomic<std::shared_ptr<const List>> list{std::make_shared<const List>()};
        std::atomic<bool> reloadPending{false};
        std::atomic<std::uint64_t> generation{0};
        void reload();
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> queue_;
    Logger log_{"RunningApplicationsObserver"};
};

// What names a running application in the coalescing tables: its bundle
// identifier, else its identity (desktop entry, flatpak or snap id, or its
// executable's path).
std::string applicationIdentifier(const RunningApplication& application);

}  // namespace kestovar
