#pragma once
// The extension's tree of bundles, processes and flows: the master copy that
// the application mirrors. Flows enter it from platform events and are
// attributed to a process and a chain of bundles; rules, domain lists, removal,
// collection and snapshots live here too. Every change is queued, encoded, in
// `pendingUpdates` and sent in one batch. Everything runs on the model queue,
// and nothing here waits: the platform's flow callbacks wait on that queue.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extension/model/AttributionSources.h"
#include "extension/model/EncodedFrame.h"
#include "extension/model/ExtensionModelTypes.h"
#include "extension/model/FilterEvent.h"
#include "extension/model/SocketFlowView.h"
#include "platform/log/Log.h"
#include "platform/xpc/XPCObject.h"
#include "shared/model/AppTreeModel.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

// A change ready to send: the envelope and its message frame, written by the
// message coder's frame encoder (the bytes the object tree would give, without
// building the tree).
using EncodedUpdate = SerializedUpdate::Snapshot<EncodedFrame>;

// A batch of changes as the sender gets it; its storage is recycled too, so a
// sender may keep, forward or drop the batch.
using EncodedUpdates = std::vector<EncodedUpdate, RecyclingAllocator<EncodedUpdate>>;

class AppTreeModelMaster : public AppTreeModel<ExtensionModelTypes> {
  public:
    static constexpr double delayedFlowPersistenceSeconds = 30;
    static constexpr double garbageCollectionPeriod = 60.0;
    // Seconds between collections instead (tests, which cannot wait a minute).
    static constexpr const char* garbageCollectionPeriodVariable = "KESTOVAR_COLLECTION_PERIOD";
    static constexpr double udpIdleLimit = 160.0;
    static constexpr double tcpIdleLimit = 3600.0;
    static constexpr double silentTcpIdleLimit = 180.0;
    static constexpr std::size_t kPendingUpdatesReserve = 8;

    AppTreeModelMaster(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<BackendAppBundle> root,
                       AttributionSources sources = {});
    ~AppTreeModelMaster() override;

    // --- Attribution of flows ---

    struct EventResult {
        std::shared_ptr<BackendFlow> flow;
        bool needsEvaluation = false;
    };
    // Applies one platform event: finds or creates (and attributes) the flow, links
    // it to `socketFlow`, and updates its status, endpoints, activity and counters.
    EventResult handle(FilterEvent event, const std::shared_ptr<SocketFlowView>& socketFlow,
                       std::optional<std::int64_t> inboundBytes, std::optional<std::int64_t> outboundBytes,
                       const std::vector<std::uint8_t>* data);
    // Enters a new flow and attributes it to its process and bundle chain.
    void attach(const std::shared_ptr<BackendFlow>& flow, const UUID& identifier, ProcessId pid,
                const std::optional<std::string>& signingIdentifier, const SocketFlowView* socketFlow);
    // The bundles the process belongs to, innermost first.
    std::vector<attribution::CoalescedBundle> parentChain(ProcessId pid, const std::string& path,
                                             const std::optional<std::string>& signingIdentifier) const;
    // Fills a missing endpoint from the platform's; true when it now has the one filled.
    bool checkEndpoints(BackendFlow& flow, const SocketFlowView& socketFlow);
    // Books a report of a known flow; false when the flow is not in the tree.
    bool updateStatistics(const SocketFlowView& socketFlow, std::optional<std::int64_t> inboundBytes,
                          std::optional<std::int64_t> outboundBytes);
    // Stores the verdict (an allowed new flow opens) and queues the flow when it changed.
    void setVerdict(FlowVerdict verdict, const std::shared_ptr<BackendFlow>& flow);

    // --- Rules and domain lists ---

    // Gives the rules (highest priority first) to the bundle of `key`, or parks
    // them until it exists. The rules they replace release their lists.
    void setRules(const std::vector<RuleTransport>& transports, const std::string& key);
    // Links the transport's rule to its list. A list that has not arrived yet is
    // awaited: the rule matches no host until it arrives.
    void attachDomainList(const RuleTransport& transport);
    void removeAllRules();
    void clearParkedRules(XPCPayload::RuleSet& into);
    // A new list, or new domains for a known one. Answers true when rules were
    // waiting for it: their bundles are marked, and the caller re-evaluates.
    bool updateDomainList(const std::shared_ptr<DomainList>& list);
    void deleteDomainList(const UUID& identifier);
    void removeAllDomainLists();
    // Lists that rules name but that have not arrived, by identifier.
    const std::unordered_map<UUID, std::shared_ptr<DomainList>>& awaitedDomainLists() const {
        return awaitedDomainLists_;
    }

    // --- Removal and collection ---

    void startGarbageCollection();
    void stopGarbageCollection();
    void collectGarbage();
    // TCP flows go at once; UDP flows after the deferral unless active again.
    void retireFlow(const std::shared_ptr<BackendFlow>& flow);
    // A connect or send the platform refused before anything left: the flow ends
    // blocked and stays listed with its destination for the deferral, a TCP one
    // too (it never lived to be seen otherwise).
    void closeRefusedFlow(const std::shared_ptr<BackendFlow>& flow);
    void removeFlow(const std::shared_ptr<BackendFlow>& flow);
    void removeProcess(const std::shared_ptr<BackendAppProcess>& process);
    // The end of a process that never moved a byte (a resolver's probe, a
    // service's check) is logged at debug level only: on a busy machine such
    // lines would fill the log.
    void logEnded(const BackendAppProcess& process, std::string_view how) const;
    void deleteMarkedFlow(const std::shared_ptr<BackendFlow>& flow);
    // The live platform flows of every flow not allowed yet; the tree is emptied.
    std::vector<std::shared_ptr<SocketFlowView>> takeHeldSocketFlows();
    // Drops from the pending list the flow and statistics changes of `identifier`,
    // keeping the order of the rest; answers how many went. Only entries from
    // position `from` on are looked at (what one event queued, in a batch of events).
    std::size_t dropPendingFlowUpdates(const UUID& identifier, std::size_t from = 0);

    // --- Snapshots ---

    void fullModelRefresh();
    void emitBundleTree(const std::shared_ptr<BackendAppBundle>& bundle);
    // Encodes and appends one change; a change that fails to encode is logged and left out.
    void queueUpdate(SerializedUpdate::UpdateType operation, XPCPayload&& payload);
    // Hands the pending list to `sender` (dropped without one) and empties it.
    void sendPendingUpdates();

    // The rule set of one bundle as it travels.
    static std::vector<RuleTransport> transports(const std::vector<std::shared_ptr<Rule>>& rules);
    // Highest priority first; equal priorities by identifier text, greater first.
    static void sortRules(std::vector<std::shared_ptr<Rule>>& rules);

    Logger log{"AppTreeModelMaster"};
    AttributionSources sources;
    EncodedUpdates pendingUpdates;
    // How many times the pending list went to the sender: a position in the list
    // holds while this stays the same.
    std::uint64_t sentBatches = 0;
    std::map<std::string, std::vector<std::shared_ptr<Rule>>> parkedRules;
    // Written by the service's queue, read here.
    std::atomic<bool> filtered{false};
    std::unordered_map<UUID, std::shared_ptr<BackendFlow>> flowsMarkedForDeletion;
    // Where sent batches go (the model-sync channel); without one they are dropped.
    std::function<void(EncodedUpdates)> sender;
    // Told of every flow that leaves the tree (its platform flow may be let go).
    std::function<void(const UUID&)> flowRemoved;
    // Where DNS answers seen on DNS flows go (the DNS answer cache).
    // Queries (outbound) and answers (inbound) seen on DNS flows, for the DNS answer cache.
    std::function<void(const UUID& flow, const std::vector<std::uint8_t>& bytes, bool isTCP, bool outbound,
                       bool multicast)>
        dnsIngest;
    // Told when a process moved to another bundle after its attribution was
    // completed later (its flows may now fall under other rules).
    std::function<void(const std::shared_ptr<BackendAppProcess>&)> processMoved;
    // Responsible and service parents are followed no deeper than this.
    static constexpr int maximumChainDepth = 8;

  private:
    // Who made a socket: the pid's holder, or only the source's record of a maker that has gone.
    struct SocketMaker {
        std::optional<std::uint64_t> startTime;
        // Set when the pid's holder is not the maker: nothing of the holder may be used.
        std::optional<SocketFlowView::RecordedProcess> record;
        // The recorded executable, for a holder that is the maker but whose path cannot be read.
        std::optional<std::string> recordedPath;
        // The file the maker ran, when the source reported it.
        std::optional<SocketFlowView::RecordedFile> executable;
        // The maker's parent as the source recorded it (pid 0: not recorded).
        std::int32_t parentPid = 0;
        std::uint64_t parentStartTime = 0;
    };
    SocketMaker socketMaker(ProcessId pid, const SocketFlowView* socketFlow) const;
    struct ChainWalk {
        std::set<ProcessId> visited;
        // The application of a service process was not known yet.
        bool serviceParentPending = false;
    };
    double now() const;
    std::shared_ptr<BackendAppBundle> bundleFor(const attribution::CoalescedBundle& entry, const std::string& key);
    void buildBundleChain(const std::shared_ptr<BackendAppProcess>& process, ProcessId pid,
                          const std::optional<std::string>& signingIdentifier, const SocketMaker& maker);
    // The chain of a maker that only its record speaks for.
    std::vector<attribution::CoalescedBundle> recordedChain(
        const std::string& path, const std::optional<std::string>& signingIdentifier,
        const SocketFlowView::RecordedProcess& record) const;
    std::vector<attribution::CoalescedBundle> trustedBundles(const std::string& path,
                                                const std::optional<std::string>& signingIdentifier) const;
    // The application a launcher, Flatpak or snap made the process's unit for, when
    // that is what it counts under: no identity claimed for it, and no entry of
    // the coalescing table for its program.
    std::optional<std::vector<attribution::CoalescedBundle>> unitApplicationChain(
        ProcessId pid, const std::string& path, const std::optional<std::string>& signingIdentifier) const;
    std::vector<attribution::CoalescedBundle> parentChain(ProcessId pid, const std::string& path,
                                             const std::optional<std::string>& signingIdentifier,
                                             ChainWalk& walk, int depth) const;
    // Links the chain's bundles outside in, announcing new ones; the innermost, or none for an empty chain.
    std::shared_ptr<BackendAppBundle> linkChain(const std::vector<attribution::CoalescedBundle>& chain);
    void scheduleReattribution(const std::shared_ptr<BackendAppProcess>& process,
                               const std::optional<std::string>& signingIdentifier, int attempt);
    void reattribute(const std::shared_ptr<BackendAppProcess>& process,
                     const std::optional<std::string>& signingIdentifier, int attempt);
    void releaseRules(const std::vector<std::shared_ptr<Rule>>& rules);
    void dropUnusedAwaitedLists();
    void queueFlow(SerializedUpdate::UpdateType operation, const std::shared_ptr<BackendFlow>& flow);
    // retireFlow() of the flow `flowMap` holds now (not looked up again).
    void retireCurrentFlow(const std::shared_ptr<BackendFlow>& current);
    // Removes `current` after the deferral unless it is active again.
    void retireAfterDeferral(const std::shared_ptr<BackendFlow>& current);
    // A flow (in flowMap already) whose recorded maker is a process the tree holds joins
    // it with no look-up; false when the flow is not such a flow (nothing done then).
    bool attachToKnownMaker(const std::shared_ptr<BackendFlow>& flow, const SocketFlowView& socketFlow);
    // attach() with the identity as a view into the platform flow's text.
    void attachTo(const std::shared_ptr<BackendFlow>& flow, const UUID& identifier, ProcessId pid,
                  std::optional<std::string_view> signingIdentifier, const SocketMaker& maker);

    std::unordered_map<UUID, std::shared_ptr<DomainList>> awaitedDomainLists_;
    // UDP flows waiting out their deferral, in retirement order (one delay for all): a single
    // timer for the earliest, fired at most once a second, so that a burst of closes costs
    // one wake-up, not one each. The latest retirement of each flow decides its deletion.
    void armDeferredDeletion();
    void deleteDueFlows();
    std::deque<std::pair<double, std::shared_ptr<BackendFlow>>> deferredDeletions_;
    std::unordered_map<UUID, double> deletionDeadlines_;
    bool deferredDeletionArmed_ = false;
    double lastDeferredDeletion_ = -1e300;
    // A collection gives free memory back only when flows went since the last time.
    std::size_t flowsRemovedSinceTrim_ = 0;
    // Work queued for later runs only while the tree lives, and the tree's end
    // waits for work that is running (its timers fire on worker threads).
    struct Liveness {
        std::recursive_mutex mutex;
        bool alive = true;
    };
    template <typename Work>
    static void ifAlive(const std::weak_ptr<Liveness>& liveness, Work&& work) {
        const auto held = liveness.lock();
        if (!held) return;
        std::lock_guard lock(held->mutex);
        if (held->alive) work();
    }
    std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

// Whether a process's chain may contain this entry: protected groups (hidden,
// never blockable, or the system groups) need an executable in a root-owned place.
bool isProtectedBundle(const attribution::CoalescedBundle& entry);

// The identity a platform flow claims: the source identifier without its team
// prefix, else the executable path of its process.
std::optional<std::string> sourceSigningIdentifier(const SocketFlowView& socketFlow,
                                                   const attribution::ProcessInfoSource* processes);

}  // namespace kestovar
