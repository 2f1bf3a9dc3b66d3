// Removal of flows and processes, deferred deletion and garbage collection.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "extension/model/AppTreeModelMaster.h"
#include "shared/timing/DispatchTimer.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

using Op = SerializedUpdate::UpdateType;

AppTreeModelMaster::AppTreeModelMaster(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<BackendAppBundle> root,
                                       AttributionSources sources)
    : AppTreeModel(std::move(queue), std::move(root)), sources(std::move(sources)) {}

AppTreeModelMaster::~AppTreeModelMaster() {
    // Deferred deletions and timer ticks still queued find the tree gone.
    {
        // Closures put on the queue capture a bare `this` beside a weak_ptr to the Liveness, so
        // the flag has to fall before members are destroyed.
        std::lock_guard lock(alive_->mutex);
        alive_->alive = false;
    }
    stopGarbageCollection();
}

// The environment variable replaces the default period only if strtod reads a number from its
// start and that number is above zero: "30" gives 30 seconds, while "abc" or "-5" keeps
// garbageCollectionPeriod.
void AppTreeModelMaster::startGarbageCollection() {
    double period = garbageCollectionPeriod;
    if (const char* given = std::getenv(garbageCollectionPeriodVariable)) {
        char* end = nullptr;
        const double seconds = std::strtod(given, &end);
        if (end != given && seconds > 0) period = seconds;
    }
    log.info("Scheduling garbage collection");
    auto timer = DispatchTimer::make(queue->clock()->now(), period, queue);
    timer->setEventHandler([this, alive = std::weak_ptr<Liveness>(alive_)] { ifAlive(alive, [this] { collectGarbage(); }); });
    timer->resume();
    // A second call replaces the running timer: the old one is cancelled here, so its ticks do not
    // add to those of the new one.
    if (timerSource) timerSource->cancel();
    timerSource = std::move(timer);
}

void AppTreeModelMaster::stopGarbageCollection() {
    if (!timerSource) return;
    log.info("Stopping garbage collection");
    timerSource->cancel();
    timerSource.reset();
}

// Works in two passes. Ended processes go first and take their flows with them, so the idle check
// that follows looks only at flows whose process stayed.
void AppTreeModelMaster::collectGarbage() {
    log.info("Starting garbage collection");
    const auto* processes = sources.processes.get();
    // Gathered first and removed afterwards, because removeProcess erases from processMap, which
    // must not change while it is being iterated.
    std::vector<std::shared_ptr<BackendAppProcess>> ended;
    for (const auto& [pid, process] : processMap) {
        if (pid < 1) continue;
        const auto path = processes ? processes->path(pid) : std::nullopt;
        const auto startTime = processes ? processes->startTime(pid) : std::nullopt;
        // A reused pid (other path or other start time) is another process.
        const bool replaced = process->startTime && startTime && *process->startTime != *startTime;
        // A start time missing on either side proves no reuse; the path alone then decides. A pid
        // without a readable path counts as ended.
        if (!path || *path != process->path() || replaced) ended.push_back(process);
    }
    for (const auto& process : ended) {
        logEnded(*process, "has terminated");
        removeProcess(process);
    }

    const double time = now();
    // Strong copies, since retiring a TCP flow erases it from flowMap and would break a loop over
    // the map itself.
    std::vector<std::shared_ptr<BackendFlow>> flows;
    flows.reserve(flowMap.size());
    for (const auto& [identifier, flow] : flowMap) flows.push_back(flow);
    int unclosedTcp = 0;
    for (const auto& flow : flows) {
        if (!flowMap.contains(flow->identifier())) continue;
        const auto& counters = flow->statistics()->value;
        const double idle = time - counters.lastActivity;
        if (flow->proto() == FlowProto::UDP) {
            // An idle UDP flow is only marked here. Until its deferral ends, a new event in
            // handle() can still bring it back, and later passes that find it idle leave its first
            // deadline alone.
            if (idle >= udpIdleLimit) {
                log.info("Flow {} timed out ({:f}), marking for deletion…", flow->description(), idle);
                retireFlow(flow);
            }
        } else if (flow->proto() == FlowProto::TCP) {
            const bool silent =
                counters.input + counters.output + counters.inputFiltered + counters.outputFiltered == 0;
            // Flows that never moved a byte, filtered bytes included, have a limit of their own.
            // The comparisons differ at the edge: a silent flow idle for exactly
            // silentTcpIdleLimit is not yet caught by that limit, while reaching tcpIdleLimit
            // exactly is enough.
            if (idle >= tcpIdleLimit || (silent && idle > silentTcpIdleLimit)) {
                retireFlow(flow);
                ++unclosedTcp;
            }
        }
    }
    if (unclosedTcp > 0)
        log.error("Found {} unclosed idle TCP flow(s). Those flows should have been closed before hitting this "
                  "timeout. This is a bug either in Kestovar or the system.",
                  unclosedTcp);
    log.info("Garbage collection done");
    sendPendingUpdates();
    // What bursts of flows left free goes back to the system: freed chunks in the middle of
    // the heap are not returned on their own, and resident memory would stay at its peak.
    if (std::exchange(flowsRemovedSinceTrim_, 0) > 0) ::malloc_trim(0);
}

// Goes by identifier: what gets retired is the flow the map holds now, even if the caller passed
// another object with the same identifier.
void AppTreeModelMaster::retireFlow(const std::shared_ptr<BackendFlow>& flow) {
    const auto found = flowMap.find(flow->identifier());
    if (found == flowMap.end()) {
        log.error("Flow {} already removed", flow->description());
        return;
    }
    // A copy: removing the flow erases the map's entry.
    const auto current = found->second;
    retireCurrentFlow(current);
}

// Expects the very flow that flowMap holds. Protocols other than UDP are removed at once; UDP has
// to wait, because a datagram may follow a close and reopen the flow.
void AppTreeModelMaster::retireCurrentFlow(const std::shared_ptr<BackendFlow>& current) {
    if (current->proto() != FlowProto::UDP) {
        removeFlow(current);
        return;
    }
    retireAfterDeferral(current);
}

// Defers whatever the protocol, so a refused TCP flow also stays listed as closed for a while.
// Does nothing if the map holds another flow under this identifier.
void AppTreeModelMaster::closeRefusedFlow(const std::shared_ptr<BackendFlow>& flow) {
    const auto found = flowMap.find(flow->identifier());
    if (found == flowMap.end() || found->second != flow) return;
    flow->setStatus(FlowStatus::closed);
    queueFlow(Op::update, flow);
    retireAfterDeferral(flow);
}

void AppTreeModelMaster::retireAfterDeferral(const std::shared_ptr<BackendFlow>& current) {
    // Still waiting, not active since: its first deadline stands.
    if (const auto marked = flowsMarkedForDeletion.find(current->identifier());
        marked != flowsMarkedForDeletion.end() && marked->second == current &&
        deletionDeadlines_.contains(current->identifier()))
        return;
    // The mark says the flow is still to go, the deadline says which queue entry counts. handle()
    // erases only the mark on new activity. With a delay of D, a flow retired at 100, active at
    // 103 and retired again at 105 has two entries; the one for 100+D no longer matches the stored
    // deadline and is skipped, the one for 105+D deletes.
    flowsMarkedForDeletion[current->identifier()] = current;
    const double deadline = now() + delayedFlowPersistenceSeconds;
    deletionDeadlines_[current->identifier()] = deadline;
    // The delay is constant, so appending keeps the queue in deadline order and its front is the
    // next one due.
    deferredDeletions_.emplace_back(deadline, current);
    armDeferredDeletion();
}

void AppTreeModelMaster::armDeferredDeletion() {
    if (deferredDeletionArmed_ || deferredDeletions_.empty()) return;
    // Runs are kept at least a second apart so that deletions gather: after a run at 50.0, an
    // entry due at 50.2 waits until 51.0.
    const double at = std::max(deferredDeletions_.front().first, lastDeferredDeletion_ + 1.0);
    deferredDeletionArmed_ = true;
    queue->asyncAfter(std::max(0.0, at - now()), [this, alive = std::weak_ptr<Liveness>(alive_)] {
        ifAlive(alive, [this] { deleteDueFlows(); });
    });
}

void AppTreeModelMaster::deleteDueFlows() {
    // Cleared first, otherwise armDeferredDeletion() at the end would return early and the
    // remaining entries would never be deleted.
    deferredDeletionArmed_ = false;
    const double time = now();
    lastDeferredDeletion_ = time;
    const auto removedBefore = flowsRemovedSinceTrim_;
    while (!deferredDeletions_.empty() && deferredDeletions_.front().first <= time) {
        auto [deadline, flow] = std::move(deferredDeletions_.front());
        deferredDeletions_.pop_front();
        const auto latest = deletionDeadlines_.find(flow->identifier());
        // Retired again since: its later retirement decides.
        if (latest == deletionDeadlines_.end() || latest->second != deadline) continue;
        deletionDeadlines_.erase(latest);
        deleteMarkedFlow(flow);
    }
    // No event may follow for a while: the application learns of the deletions now.
    if (flowsRemovedSinceTrim_ != removedBefore) sendPendingUpdates();
    armDeferredDeletion();
}

void AppTreeModelMaster::deleteMarkedFlow(const std::shared_ptr<BackendFlow>& flow) {
    const auto marked = flowsMarkedForDeletion.find(flow->identifier());
    // Active again since, or already gone.
    if (marked == flowsMarkedForDeletion.end() || marked->second != flow) return;
    removeFlow(flow);
}

namespace {

bool movedBytes(const Flow& flow) {
    const auto& statistics = flow.statistics();
    if (!statistics) return false;
    const auto& counters = statistics->value;
    return counters.input + counters.output + counters.inputFiltered + counters.outputFiltered > 0;
}

}  // namespace

// Ended processes that moved data are logged at info level, the others at debug. The process's
// flag stands for flows removed earlier, the loop for those still in the map.
void AppTreeModelMaster::logEnded(const BackendAppProcess& process, std::string_view how) const {
    bool moved = process.movedBytes;
    for (const auto& [identifier, flow] : process.flows()) {
        if (moved) break;
        if (const auto found = flowMap.find(identifier); found != flowMap.end()) moved = movedBytes(*found->second);
    }
    if (moved) {
        log.info("Process {} with path {} {}, removing…", process.pid(), outside(process.path()), how);
    } else {
        log.debug("Process {} with path {} {}, removing…", process.pid(), outside(process.path()), how);
    }
}

void AppTreeModelMaster::removeFlow(const std::shared_ptr<BackendFlow>& flow) {
    // Most flows never waited for a deferred deletion: no look-ups in empty maps.
    if (!flowsMarkedForDeletion.empty()) flowsMarkedForDeletion.erase(flow->identifier());
    if (!deletionDeadlines_.empty()) deletionDeadlines_.erase(flow->identifier());
    // Queued while the flow is still listed under its process, since queueFlow() reads the pid
    // from the flow.
    queueFlow(Op::delete_, flow);
    if (auto process = flow->process()) {
        // The process remembers the traffic once the flow is gone, so logEnded() can still tell.
        if (movedBytes(*flow))
            if (auto* backend = dynamic_cast<BackendAppProcess*>(process.get())) backend->movedBytes = true;
        process->remove(flow->identifier());
    }
    // Only this very object is erased, counted and reported; another flow under the same
    // identifier stays. A leftover entry in deferredDeletions_ is harmless, as its deadline was
    // erased above.
    if (auto found = flowMap.find(flow->identifier()); found != flowMap.end() && found->second == flow) {
        flowMap.erase(found);
        ++flowsRemovedSinceTrim_;
        if (flowRemoved) flowRemoved(flow->identifier());
    }
}

void AppTreeModelMaster::removeProcess(const std::shared_ptr<BackendAppProcess>& process) {
    // Collected first because removeFlow() takes each flow out of process->flows(). Their
    // deletions are thus queued before that of the process.
    std::vector<std::shared_ptr<BackendFlow>> flows;
    for (const auto& [identifier, flow] : process->flows()) {
        if (auto found = flowMap.find(identifier); found != flowMap.end()) flows.push_back(found->second);
    }
    for (const auto& flow : flows) removeFlow(flow);
    const auto owner = process->parentBundle();
    queueUpdate(Op::delete_,
                XPCPayload::appProcess(owner ? std::optional<std::string>(owner->uniqueKey()) : std::nullopt, process));
    if (owner) owner->remove(process);
    // The pid may already belong to another process's entry, which must stay.
    if (auto found = processMap.find(process->pid()); found != processMap.end() && found->second == process)
        processMap.erase(found);
}

// Empties the tree and hands the caller the socket flows whose verdict is not allow. A deletion
// run still scheduled then finds an empty queue and removes nothing.
std::vector<std::shared_ptr<SocketFlowView>> AppTreeModelMaster::takeHeldSocketFlows() {
    flowsMarkedForDeletion.clear();
    deferredDeletions_.clear();
    deletionDeadlines_.clear();
    std::vector<std::shared_ptr<SocketFlowView>> held;
    for (const auto& [identifier, flow] : flowMap) {
        if (flow->verdict() == FlowVerdict::allow) continue;
        // Taken before the flow lets go of it, so the returned list keeps it alive past wipe().
        auto socketFlow = flow->socketFlow();
        flow->clearSocketFlow();
        if (socketFlow) held.push_back(std::move(socketFlow));
    }
    wipe();
    return held;
}

}  // namespace kestovar
