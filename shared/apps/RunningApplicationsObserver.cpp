/*
 * Keeps a list of the running applications that a reload replaces as a whole. Lookups read the
 * list of the moment and do not wait for a reload; one by pid that misses requests a reload on the
 * queue.
 */
#include "shared/apps/RunningApplicationsObserver.h"

#include <algorithm>

namespace kestovar {

RunningApplicationsObserver::RunningApplicationsObserver()
    : RunningApplicationsObserver([] { return RunningApplications().list(); },
                                  DispatchQueue::make("RunningApplicationsObservationQueue")) {}

RunningApplicationsObserver::RunningApplicationsObserver(Source source, std::shared_ptr<DispatchQueue> queue)
    : state_(std::make_shared<State>()), queue_(std::move(queue)) {
    // The source must be set before the first reload is requested, as the queue may run it at
    // once.
    state_->source = std::move(source);
    requestReload();
}

void RunningApplicationsObserver::State::reload() {
    // The list is stored before the count rises, so whoever sees the new count finds a list at
    // least as new.
    list.store(std::make_shared<const List>(source()));
    generation.fetch_add(1);
}

void RunningApplicationsObserver::reloadRunningApplications() { state_->reload(); }

void RunningApplicationsObserver::requestReload() {
    // A request made while another still waits is covered by that one.
    if (state_->reloadPending.exchange(true)) return;
    // The block holds the state and not the observer, so it can run after the observer is gone.
    queue_->async([state = state_] {
        // Cleared before the source is read: a request arriving during the reload then queues
        // another, and its change is not missed.
        state->reloadPending.store(false);
        state->reload();
    });
}

std::optional<RunningApplication> RunningApplicationsObserver::findApplication(pid_t pid) const {
    // The local pointer keeps this list alive while it is searched, even if a reload stores a new
    // one.
    auto list = state_->list.load();
    auto it = std::find_if(list->begin(), list->end(), [&](const RunningApplication& a) { return a.pid == pid; });
    if (it == list->end()) return std::nullopt;
    return *it;
}

RunningApplicationsObserver::List RunningApplicationsObserver::applications(
    const std::function<bool(const RunningApplication&)>& where,
    const std::function<bool(const RunningApplication&, const RunningApplication&)>& order) const {
    auto list = state_->list.load();
    List result;
    std::copy_if(list->begin(), list->end(), std::back_inserter(result), where);
    std::stable_sort(result.begin(), result.end(), order);
    return result;
}

std::optional<RunningApplication> RunningApplicationsObserver::runningApplication(pid_t pid) {
    if (auto found = findApplication(pid)) return found;
    // The caller gets nothing now; a later call can find the application once the reload has run.
    requestReload();
    return std::nullopt;
}

std::string applicationIdentifier(const RunningApplication& application) {
    if (application.bundleIdentifier) return *application.bundleIdentifier;
    if (application.identity) return application.identity->id;
    return application.executablePath.string();
}

}  // namespace kestovar
