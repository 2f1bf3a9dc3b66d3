#pragma once
// What the traffic sessions need of the live presentation tree: the deltas
// booked for the history, the filter mode, how traffic is accounted, the
// history totals and the active profile's data-limit offsets, and the
// threshold crossings of the root. All on the tree's queue (the main queue).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/history/SampleSet.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/model/StatisticsRepository.h"
#include "platform/reactive/Publisher.h"
#include "shared/settings/TrafficAccounting.h"

namespace kestovar {

// The deltas of one take from the tree, by application key, as the tree keeps
// them, with the take's sequence number: taking them is cheap; turning them
// into a sample set is left to another queue.
using TakenStatistics = PresentationAppTreeModel::TakenDeltas;

// The sample entries of what was taken, in one or more takes; entries of the
// same application merge.
std::map<std::string, SampleSet::Entry> sampleEntries(const std::vector<TakenStatistics>& takes);

class SessionPresentation {
public:
    using ThresholdHandler = std::function<void(ThresholdType, std::int64_t volume)>;
    struct ThresholdState {
        ThresholdType reached = ThresholdType::none;
        std::int64_t usage = 0;
    };

    virtual ~SessionPresentation() = default;

    // Takes and clears the per-domain deltas booked for the history since the
    // previous take, by application key. The tree keeps counting them in its
    // totals until they are recorded.
    virtual TakenStatistics takeStatisticsDeltas() = 0;
    // The sample that carries the take `sequence` (and every earlier take) is in
    // the history: totals read from the history from now on include it.
    virtual void deltasRecorded(std::uint64_t sequence) = 0;

    virtual FilterMode filterMode() const = 0;
    virtual void setFilterMode(FilterMode mode) = 0;
    virtual void setTrafficAccounting(TrafficAccounting accounting) = 0;

    // Live counters from history totals: cleared, the deltas not yet recorded in
    // the history booked again when `reapplyPending`, then the totals added to
    // each application and its ancestors.
    virtual void rebuildLiveStatistics(TrafficByApp totals, bool reapplyPending) = 0;
    // The frozen report counters replaced by the totals.
    virtual void showReportTotals(TrafficByApp totals) = 0;

    // The traffic booked and not yet taken for the history, by side.
    virtual ProfileTraffic untakenTraffic() const = 0;

    // The active profile's usage since its period began and its limits (-1: none).
    virtual void setAuxiliaryOffsets(const ProfileTraffic& usage, std::int64_t threshold, std::int64_t cutoff,
                                     std::int64_t warning) = 0;
    // The usage the root counts against the limits now (the offsets plus what was booked since).
    virtual ProfileTraffic auxiliaryUsage() const = 0;
    // Where the root stands against the limits it holds now.
    virtual ThresholdState thresholdState() const = 0;
    // Each crossing the root reports, delivered as it is reported.
    [[nodiscard]] virtual Cancellable observeThresholds(ThresholdHandler handler) = 0;
};

}  // namespace kestovar
