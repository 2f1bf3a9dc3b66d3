// How a platform flow enters the tree and is kept up to date.
#include <algorithm>

#include "extension/dns/MulticastDns.h"
#include "extension/model/AppTreeModelMaster.h"
#include "shared/model/AppInfo.h"
#include "shared/model/RecyclingAllocator.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

using attribution::CoalescedBundle;
using Op = SerializedUpdate::UpdateType;

namespace {

bool isDnsPort(const std::optional<Endpoint>& remote) {
    return remote && (remote->port() == 53 || remote->port() == multicastDnsPort);
}

// Joins the chain of a process the walk followed (its launching ancestor, the
// process responsible for it or the application a service works for). A
// protected group is a process's own match or nothing: were it inherited,
// every program a system daemon starts would hide in that group.
void joinWithoutProtectedGroups(std::vector<CoalescedBundle>& chain, std::vector<CoalescedBundle> other) {
    std::erase_if(other, isProtectedBundle);
    appendRemovingOverlap(chain, other);
}

}  // namespace

bool isProtectedBundle(const CoalescedBundle& entry) {
    if (isSystemGroupKey(entry.path) || isSystemGroupKey(entry.signingIdentifier)) return true;
    if (!entry.override) return false;
    return entry.override->hidden() || !entry.override->allowsBlocking() ||
           isSystemGroupKey(entry.override->uniqueKey());
}

namespace {

// The claimed identity without its team prefix, else the path `processPath` gives.
template <typename PathOf>
std::optional<std::string> identityOrPath(const SocketFlowView& socketFlow, const PathOf& processPath) {
    static const Logger log("NEFilterFlow");
    if (const auto& claimed = socketFlow.sourceAppIdentifier()) {
        const auto dot = claimed->find('.');
        if (dot != std::string::npos) return claimed->substr(dot + 1);
        auto path = processPath();
        log.error("Unable to split sourceAppIdentifier, falling back to process path {}",
                  outside(path.value_or("unknown")));
        return path;
    }
    // Our flow sources carry no signed identity: a flow goes by its executable's path, every time, which
    // is no failure worth a line of its own.
    return processPath();
}

}  // namespace

std::optional<std::string> sourceSigningIdentifier(const SocketFlowView& socketFlow,
                                                   const attribution::ProcessInfoSource* processes) {
    return identityOrPath(socketFlow, [&]() -> std::optional<std::string> {
        if (!processes || socketFlow.sourcePid() == 0) return std::nullopt;
        return processes->path(socketFlow.sourcePid());
    });
}

double AppTreeModelMaster::now() const { return queue->now().timeIntervalSinceReferenceDate(); }

void AppTreeModelMaster::queueFlow(Op operation, const std::shared_ptr<BackendFlow>& flow) {
    queueUpdate(operation, XPCPayload::flow(flow->processPid().value_or(-1), flow));
}

AppTreeModelMaster::EventResult AppTreeModelMaster::handle(FilterEvent event,
                                                           const std::shared_ptr<SocketFlowView>& socketFlow,
                                                           std::optional<std::int64_t> inboundBytes,
                                                           std::optional<std::int64_t> outboundBytes,
                                                           const std::vector<std::uint8_t>* data) {
    const UUID identifier = socketFlow->identifier();
    std::shared_ptr<BackendFlow> flow;
    bool created = false;
    // Any event but a close enters an unknown flow: one look-up finds the flow or makes its place.
    const auto found =
        event == FilterEvent::flowClosed ? flowMap.find(identifier) : flowMap.try_emplace(identifier).first;
    if (found != flowMap.end() && found->second) {
        flow = found->second;
        // The flow follows the platform's current flow of its identifier.
        if (!flow->linksTo(socketFlow)) flow->setSocketFlow(socketFlow);
        if (flow->proto() == FlowProto::UDP && event != FilterEvent::flowClosed) {
            // Active again: a pending deferred deletion no longer applies.
            flowsMarkedForDeletion.erase(identifier);
            flow->setStatus(FlowStatus::open);
            queueFlow(Op::update, flow);
        }
    } else {
        if (event == FilterEvent::flowClosed) {
            log.error("Closing a non-existing flow: {}", identifier.uuidString());
            return {};
        }
        try {
            // Flows come and go in bursts (a look's closes die together when its changes
            // are sent): recycled memory, not the heap's.
            flow = makeRecycled<BackendFlow>(socketFlow, sources.names.get());
        } catch (...) {
            flowMap.erase(found);
            throw;
        }
        found->second = flow;
        if (event != FilterEvent::newFlow)
            log.error("Flow not in map {}, event = {}", flow->description(), filterEventText(event));
        created = true;
    }
    if (created && !attachToKnownMaker(flow, *socketFlow)) {
        const ProcessId pid = socketFlow->sourcePid();
        const auto maker = socketMaker(pid, socketFlow.get());
        // A claimed identity is read in place: only a new process needs it as text.
        const auto& claimed = socketFlow->sourceAppIdentifier();
        if (const auto dot = claimed ? claimed->find('.') : std::string::npos; dot != std::string::npos) {
            attachTo(flow, identifier, pid, std::string_view(*claimed).substr(dot + 1), maker);
        } else if (maker.record) {
            // Not the pid's holder's path: the maker's, as recorded.
            const auto identity =
                identityOrPath(*socketFlow, [&] { return std::optional(maker.record->executablePath); });
            attachTo(flow, identifier, pid,
                     identity ? std::optional<std::string_view>(*identity) : std::nullopt, maker);
        } else {
            const auto identity = sourceSigningIdentifier(*socketFlow, sources.processes.get());
            attachTo(flow, identifier, pid,
                     identity ? std::optional<std::string_view>(*identity) : std::nullopt, maker);
        }
    }

    auto& statistics = flow->backendStatistics();
    switch (event) {
        case FilterEvent::newFlow: {
            statistics.value.lastActivity = now();
            const bool needsEvaluation = created || flow->verdict() == FlowVerdict::needsMoreData;
            return {std::move(flow), needsEvaluation};
        }
        case FilterEvent::inboundData:
        case FilterEvent::outboundData: {
            if (isDnsPort(flow->remoteEndpoint()) && data && dnsIngest)
                dnsIngest(identifier, *data, flow->proto() == FlowProto::TCP,
                          event == FilterEvent::outboundData,
                          flow->remoteEndpoint()->port() == multicastDnsPort &&
                              isMulticastDnsGroup(flow->remoteEndpoint()->host()));
            bool changed = false;
            if (flow->status() == FlowStatus::new_) {
                changed = checkEndpoints(*flow, *socketFlow);
                flow->setStatus(FlowStatus::open);
                queueFlow(Op::update, flow);
            }
            statistics.value.lastActivity = now();
            return {std::move(flow), created || changed};
        }
        case FilterEvent::outboundDataComplete:
            log.error("Outbound data complete event called for flow {}", flow->description());
            statistics.value.lastActivity = now();
            return {std::move(flow), created};
        case FilterEvent::inboundDataComplete:
            log.error("Inbound data complete event called for flow {}", flow->description());
            statistics.value.lastActivity = now();
            return {std::move(flow), created};
        case FilterEvent::flowClosed: {
            if (flow->status() != FlowStatus::new_ && flow->status() != FlowStatus::open)
                log.error("Closing a non-open flow: {}", flow->description());
            flow->setStatus(FlowStatus::closed);
            if (flow->verdict() == FlowVerdict::needsMoreData) flow->setVerdict(FlowVerdict::allow);
            const auto delta = statistics.update(inboundBytes.value_or(statistics.lastTotalInput),
                                                 outboundBytes.value_or(statistics.lastTotalOutput), filtered,
                                                 now());
            queueUpdate(Op::update,
                        XPCPayload::flowStatisticsDelta(identifier, makeRecycled<StatisticsDelta>(delta)));
            queueFlow(Op::update, flow);
            // The flow found above is the one the map holds.
            retireCurrentFlow(flow);
            return {std::move(flow), false};
        }
        case FilterEvent::flowReevaluation:
            return {std::move(flow), created};
    }
    return {std::move(flow), created};
}

void AppTreeModelMaster::attach(const std::shared_ptr<BackendFlow>& flow, const UUID& identifier, ProcessId pid,
                                const std::optional<std::string>& signingIdentifier,
                                const SocketFlowView* socketFlow) {
    attachTo(flow, identifier, pid,
             signingIdentifier ? std::optional<std::string_view>(*signingIdentifier) : std::nullopt,
             socketMaker(pid, socketFlow));
}

// The pid and the recorded start time name the maker; when the tree holds that
// very process, whoever has the pid now does not matter, and /proc is not asked.
bool AppTreeModelMaster::attachToKnownMaker(const std::shared_ptr<BackendFlow>& flow,
                                            const SocketFlowView& socketFlow) {
    const std::uint64_t recorded = socketFlow.recordedStartTime();
    if (recorded == 0) return false;
    const auto found = processMap.find(socketFlow.sourcePid());
    if (found == processMap.end()) return false;
    const auto& process = found->second;
    if (process->startTime != recorded || !process->parentBundle()) return false;
    if (!process->executable) process->executable = socketFlow.recordedExecutable();
    // handle() entered the flow into flowMap already.
    process->add(flow);
    queueFlow(Op::new_, flow);
    return true;
}

// The socket's maker may have exited already (one-shot processes), and its pid
// may name another process by now: then the source's record of who made the
// socket speaks for it, and nothing /proc says of that pid (another program's
// path, ancestors or scope) may be lent to it.
AppTreeModelMaster::SocketMaker AppTreeModelMaster::socketMaker(ProcessId pid,
                                                                const SocketFlowView* socketFlow) const {
    const auto* processes = sources.processes.get();
    SocketMaker maker{processes ? processes->startTime(pid) : std::nullopt, std::nullopt, std::nullopt};
    auto recorded = socketFlow ? socketFlow->recordedSourceProcess() : std::nullopt;
    const auto executable = socketFlow ? socketFlow->recordedExecutable() : std::nullopt;
    if (!recorded) {
        // No path recorded (a sandbox's file: its path here names another), yet
        // the file names the maker, when the holder is it.
        const std::uint64_t made = socketFlow ? socketFlow->recordedStartTime() : 0;
        if (made != 0 && maker.startTime == made) maker.executable = executable;
        return maker;
    }
    maker.executable = executable;
    maker.parentPid = recorded->parentPid;
    maker.parentStartTime = recorded->parentStartTime;
    // Without a recorded start time only a living holder can be taken for the maker.
    const bool holderIsMaker =
        maker.startTime && (recorded->startTime == 0 ? processes->path(pid).has_value()
                                                     : *maker.startTime == recorded->startTime);
    if (holderIsMaker) {
        if (!recorded->executablePath.empty()) maker.recordedPath = std::move(recorded->executablePath);
        return maker;
    }
    maker.startTime = recorded->startTime != 0 ? std::optional(recorded->startTime) : std::nullopt;
    maker.record = std::move(recorded);
    return maker;
}

void AppTreeModelMaster::attachTo(const std::shared_ptr<BackendFlow>& flow, const UUID& identifier,
                                  ProcessId pid, std::optional<std::string_view> signingIdentifier,
                                  const SocketMaker& maker) {
    flowMap[identifier] = flow;
    const auto* processes = sources.processes.get();
    const auto& startTime = maker.startTime;
    std::shared_ptr<BackendAppProcess> process;
    if (auto found = processMap.find(pid); found != processMap.end()) {
        process = found->second;
        // The pid now names another process: the one we knew has ended.
        if (process->startTime && startTime && *process->startTime != *startTime) {
            logEnded(*process, "was replaced");
            removeProcess(process);
            process.reset();
        } else if (!process->executable && process->startTime && startTime) {
            process->executable = maker.executable;
        }
    }
    bool isNew = false;
    if (!process) {
        auto path = maker.record ? std::optional<std::string>(maker.record->executablePath)
                                 : (processes ? processes->path(pid) : std::nullopt);
        if (!path && !maker.record) path = maker.recordedPath;
        if (path && path->empty()) path.reset();
        if (!path) {
            log.error("Unable to retrieve process path for pid {}", pid);
            return;
        }
        log.debug("New process {} : {} {}", pid, outside(signingIdentifier.value_or("NO BUNDLE ID")),
                  outside(*path));
        process = std::make_shared<BackendAppProcess>(*path, pid, startTime);
        process->executable = maker.executable;
        process->parentPid = maker.parentPid;
        process->parentStartTime = maker.parentStartTime;
        processMap[pid] = process;
        isNew = true;
    }
    process->add(flow);
    if (isNew) {
        const auto identity = signingIdentifier ? std::optional<std::string>(*signingIdentifier) : std::nullopt;
        buildBundleChain(process, pid, identity, maker);
    } else if (!process->parentBundle()) {
        plainLog("AppTreeModel: Consistency error, existing process " + process->description() +
                 " has no parent bundle. This should have been set on creation.");
    }
    queueFlow(Op::new_, flow);
}

std::shared_ptr<BackendAppBundle> AppTreeModelMaster::bundleFor(const CoalescedBundle& entry,
                                                                const std::string& key) {
    auto bundle = std::make_shared<BackendAppBundle>(entry.signingIdentifier, key, entry.path, entry.override);
    if (!entry.displayName.empty()) bundle->setDisplayName(entry.displayName);
    if (!entry.icon.empty()) bundle->setIcon(entry.icon);
    bundleMap[key] = bundle;
    if (auto parked = parkedRules.find(key); parked != parkedRules.end()) {
        auto rules = std::move(parked->second);
        parkedRules.erase(parked);
        sortRules(rules);
        bundle->setRules(std::move(rules));
    }
    return bundle;
}

std::shared_ptr<BackendAppBundle> AppTreeModelMaster::linkChain(const std::vector<CoalescedBundle>& chain) {
    std::shared_ptr<BackendAppBundle> parent = root;
    std::string key;
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
        key = key.empty() ? entry->signingIdentifier : entry->signingIdentifier + "|" + key;
        std::shared_ptr<BackendAppBundle> bundle;
        bool isNew = false;
        if (auto found = bundleMap.find(key); found != bundleMap.end()) {
            bundle = found->second;
        } else {
            bundle = bundleFor(*entry, key);
            isNew = true;
        }
        attachBundle(bundle, parent);
        if (isNew) {
            queueUpdate(Op::new_, XPCPayload::appBundle(parent->uniqueKey(), bundle));
            queueUpdate(Op::update, XPCPayload::bundleRuleSet({{key, transports(bundle->rules())}}));
        }
        parent = bundle;
    }
    return chain.empty() ? nullptr : parent;
}

void AppTreeModelMaster::buildBundleChain(const std::shared_ptr<BackendAppProcess>& process, ProcessId pid,
                                          const std::optional<std::string>& signingIdentifier,
                                          const SocketMaker& maker) {
    ChainWalk walk;
    std::vector<CoalescedBundle> chain;
    if (maker.record) {
        chain = recordedChain(process->path(), signingIdentifier, *maker.record);
    } else if (auto unit = unitApplicationChain(pid, process->path(), signingIdentifier)) {
        chain = std::move(*unit);
    } else {
        chain = parentChain(pid, process->path(), signingIdentifier, walk, 0);
    }
    if (auto innermost = linkChain(chain)) innermost->add(process);
    const auto owner = process->parentBundle();
    queueUpdate(Op::new_,
                XPCPayload::appProcess(owner ? std::optional<std::string>(owner->uniqueKey()) : std::nullopt, process));
    if (walk.serviceParentPending) scheduleReattribution(process, signingIdentifier, 1);
}

// The application of a service process may become known a little later (the
// list of running applications is refreshed on its own queue). Nothing waits
// for it: the process is attributed to what is known now and looked at again.
void AppTreeModelMaster::scheduleReattribution(const std::shared_ptr<BackendAppProcess>& process,
                                               const std::optional<std::string>& signingIdentifier, int attempt) {
    queue->asyncAfter(attribution::serviceParentRetryDelaySeconds,
                      [this, alive = std::weak_ptr<Liveness>(alive_), weak = std::weak_ptr<BackendAppProcess>(process),
                       signingIdentifier, attempt] {
                          ifAlive(alive, [&] {
                              if (const auto process = weak.lock()) reattribute(process, signingIdentifier, attempt);
                          });
                      });
}

void AppTreeModelMaster::reattribute(const std::shared_ptr<BackendAppProcess>& process,
                                     const std::optional<std::string>& signingIdentifier, int attempt) {
    const ProcessId pid = process->pid();
    if (const auto found = processMap.find(pid); found == processMap.end() || found->second != process) return;
    const auto* processes = sources.processes.get();
    const auto startTime = processes ? processes->startTime(pid) : std::nullopt;
    // Ended: its pid may already name another process, whose chain is not this one's.
    if (!startTime || (process->startTime && *process->startTime != *startTime)) return;

    ChainWalk walk;
    const auto chain = parentChain(pid, process->path(), signingIdentifier, walk, 0);
    std::string key;
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry)
        key = key.empty() ? entry->signingIdentifier : entry->signingIdentifier + "|" + key;
    const auto owner = process->parentBundle();
    if (!chain.empty() && (!owner || owner->uniqueKey() != key)) {
        const auto innermost = linkChain(chain);
        log.info("Process {} with path {} moves to {}", pid, outside(process->path()), outside(key));
        innermost->add(process);
        // Announcing a known process again moves it in the application's tree.
        queueUpdate(Op::new_, XPCPayload::appProcess(innermost->uniqueKey(), process));
        if (processMoved) processMoved(process);
        sendPendingUpdates();
    }
    if (!walk.serviceParentPending) return;
    if (attempt < attribution::serviceParentRetries) {
        scheduleReattribution(process, signingIdentifier, attempt + 1);
    } else {
        log.info("Application of process {} still unknown after {} tries, keeping its chain", pid, attempt);
    }
}

std::vector<CoalescedBundle> AppTreeModelMaster::trustedBundles(
    const std::string& path, const std::optional<std::string>& signingIdentifier) const {
    if (!sources.coalescing) return {};
    auto bundles = sources.coalescing->coalescedBundles(path, signingIdentifier);
    const bool anyProtected = std::any_of(bundles.begin(), bundles.end(), isProtectedBundle);
    if (!anyProtected || (sources.trust && sources.trust->isRootOwnedLocation(path))) return bundles;
    // An executable anyone could have placed may not claim a protected group: it
    // is attributed by its path alone, and never into such a group.
    log.error("Executable {} outside root-owned locations claims a protected group, ignoring the claim", path);
    if (signingIdentifier) bundles = sources.coalescing->coalescedBundles(path, std::nullopt);
    std::erase_if(bundles, isProtectedBundle);
    if (bundles.empty()) bundles.push_back(CoalescedBundle{path, path, nullptr});
    return bundles;
}

// A unit made for an application holds that application, whatever programs it
// runs and whoever launched it: the process is listed under the application's
// id, the key a rule on it is kept under, which refuses the units made for it.
std::optional<std::vector<CoalescedBundle>> AppTreeModelMaster::unitApplicationChain(
    ProcessId pid, const std::string& path, const std::optional<std::string>& signingIdentifier) const {
    const auto* processes = sources.processes.get();
    if (!processes || !sources.coalescing) return std::nullopt;
    // A claimed identity goes its own way.
    if (signingIdentifier && *signingIdentifier != path) return std::nullopt;
    const auto application = processes->unitApplication(pid);
    if (!application) return std::nullopt;
    const auto own = trustedBundles(path, std::nullopt);
    if (std::any_of(own.begin(), own.end(), [](const CoalescedBundle& entry) { return entry.override != nullptr; }))
        return std::nullopt;
    auto bundle = sources.coalescing->unitApplicationBundle(*application);
    if (!bundle || isProtectedBundle(*bundle)) return std::nullopt;
    return std::vector<CoalescedBundle>{std::move(*bundle)};
}

// Its own bundles, and those of the launch ancestor it had while its parent
// still is the process it was then. A maker whose parent was a service manager
// was its own launch ancestor; the scope it ran in is not known any more.
std::vector<CoalescedBundle> AppTreeModelMaster::recordedChain(
    const std::string& path, const std::optional<std::string>& signingIdentifier,
    const SocketFlowView::RecordedProcess& record) const {
    auto result = trustedBundles(path, signingIdentifier);
    if (!result.empty() && result.front().override && result.front().override->preventPPIDSearch())
        return result;
    const auto* processes = sources.processes.get();
    if (!processes || record.parentPid <= 0 || record.parentStartTime == 0) return result;
    if (processes->startTime(record.parentPid) != record.parentStartTime) return result;
    if (processes->isServiceManager(record.parentPid)) return result;
    const ProcessId top = processes->topAncestor(record.parentPid);
    if (const auto topPath = processes->path(top))
        joinWithoutProtectedGroups(result, trustedBundles(*topPath, std::nullopt));
    return result;
}

std::vector<CoalescedBundle> AppTreeModelMaster::parentChain(
    ProcessId pid, const std::string& path, const std::optional<std::string>& signingIdentifier) const {
    ChainWalk walk;
    return parentChain(pid, path, signingIdentifier, walk, 0);
}

std::vector<CoalescedBundle> AppTreeModelMaster::parentChain(ProcessId pid, const std::string& path,
                                                             const std::optional<std::string>& signingIdentifier,
                                                             ChainWalk& walk, int depth) const {
    auto result = trustedBundles(path, signingIdentifier);
    // A process met again on its own chain (a cycle of responsibility) ends the walk.
    if (pid <= 0 || depth >= maximumChainDepth || !walk.visited.insert(pid).second) return result;
    if (!result.empty() && result.front().override && result.front().override->preventPPIDSearch()) return result;
    const auto* processes = sources.processes.get();
    if (!processes) return result;
    const auto unvisitedPath = [&](ProcessId other) -> std::optional<std::string> {
        if (walk.visited.contains(other)) return std::nullopt;
        return processes->path(other);
    };
    const auto join = [&](ProcessId other, const std::string& otherPath) {
        joinWithoutProtectedGroups(result, parentChain(other, otherPath, std::nullopt, walk, depth + 1));
    };
    const ProcessId top = processes->topAncestor(pid);
    if (top != pid) {
        if (const auto topPath = unvisitedPath(top))
            joinWithoutProtectedGroups(result, trustedBundles(*topPath, std::nullopt));
        return result;
    }
    if (const auto responsible = processes->responsibleProcess(pid); responsible && *responsible != pid) {
        if (const auto responsiblePath = unvisitedPath(*responsible)) {
            join(*responsible, *responsiblePath);
            return result;
        }
        if (walk.visited.contains(*responsible)) return result;
    }
    if (!sources.coalescing) return result;
    const auto parent = sources.coalescing->serviceParent(pid, signingIdentifier);
    if (parent.kind == attribution::ServiceParent::Kind::retryLater) {
        walk.serviceParentPending = true;
    } else if (parent.kind == attribution::ServiceParent::Kind::parent && parent.pid != pid) {
        if (const auto parentPath = unvisitedPath(parent.pid)) {
            log.info("Using backup XPC responsibility check, results may not work or be as precise");
            join(parent.pid, *parentPath);
        }
    }
    return result;
}

bool AppTreeModelMaster::checkEndpoints(BackendFlow& flow, const SocketFlowView& socketFlow) {
    const auto text = [](const std::optional<HostEndpoint>& e) {
        return e ? makeEndpoint(*e, nullptr).description() : std::string("---");
    };
    const auto local = socketFlow.localEndpoint();
    const auto remote = socketFlow.remoteEndpoint();
    log.info("Checking endpoints {} {}", text(local), text(remote));
    if (flow.localEndpoint() && flow.remoteEndpoint()) return false;
    const auto* names = sources.names.get();
    if (flow.localEndpoint()) {
        flow.setRemoteEndpoint(remote ? std::optional<Endpoint>(makeEndpoint(*remote, names)) : std::nullopt);
        return flow.remoteEndpoint().has_value();
    }
    flow.setLocalEndpoint(local ? std::optional<Endpoint>(makeEndpoint(*local, names)) : std::nullopt);
    return flow.localEndpoint().has_value();
}

bool AppTreeModelMaster::updateStatistics(const SocketFlowView& socketFlow, std::optional<std::int64_t> inboundBytes,
                                          std::optional<std::int64_t> outboundBytes) {
    const UUID identifier = socketFlow.identifier();
    const auto found = flowMap.find(identifier);
    if (found == flowMap.end()) {
        const auto remote = socketFlow.remoteEndpoint();
        log.info("Report for flow {} {} {}, not in map, either closed or not seen before; source {}; {}",
                 identifier.uuidString(), remote ? makeEndpoint(*remote, nullptr).description() : "No endpoint",
                 socketFlow.socketProtocol() == 17 ? "UDP" : "TCP",
                 outside(socketFlow.sourceAppIdentifier().value_or("NONE")), socketFlow.description());
        return false;
    }
    auto& statistics = found->second->backendStatistics();
    const auto delta = statistics.update(inboundBytes.value_or(statistics.lastTotalInput),
                                         outboundBytes.value_or(statistics.lastTotalOutput), filtered, now());
    queueUpdate(Op::update, XPCPayload::flowStatisticsDelta(identifier, makeRecycled<StatisticsDelta>(delta)));
    return true;
}

void AppTreeModelMaster::setVerdict(FlowVerdict verdict, const std::shared_ptr<BackendFlow>& flow) {
    const auto previous = flow->verdict();
    flow->setVerdict(verdict);
    if (verdict == FlowVerdict::allow && flow->status() == FlowStatus::new_) flow->setStatus(FlowStatus::open);
    if (verdict != previous) queueFlow(Op::update, flow);
}

}  // namespace kestovar
