#pragma once
// The root of the presentation tree. Besides being a bundle it keeps the
// data-limit accounting of the active profile: the period's usage plus all
// traffic booked since, the limit and its thresholds, and an event per crossing.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "app/model/PresentationBundle.h"

namespace kestovar {

enum class ThresholdType : std::uint8_t { none, warning, alarm };
const char* description(ThresholdType type);

class PresentationRootBundle : public PresentationBundle {
public:
    static constexpr const char* kIdentifier = "kestovar.group.rootBundle";
    static constexpr const char* kUniqueKey = "__RootBundle";

    explicit PresentationRootBundle(std::string identifier = kIdentifier, std::string uniqueKey = kUniqueKey)
        : PresentationBundle(identifier, std::move(uniqueKey), identifier, "", "", false, true) {}

    // The period's usage (local and remote), the limit and its two thresholds, in bytes.
    void setAuxiliaryTotals(const StatisticsStruct& local, const StatisticsStruct& remote, std::int64_t max,
                            std::int64_t cutoff, std::int64_t warning);

    void addStatisticsDelta(const std::optional<std::string>& domain, FlowTrafficClass trafficClass,
                            const StatisticsDelta& delta, bool recordDelta) override;
    void updateDisplayedValues() override;
    void sortChildBundles() override;

    // (none, usage), (warning, usage), (alarm, usage); (none, 0) when a negative limit clears the flags.
    PassthroughSubject<std::pair<ThresholdType, std::int64_t>>& monitorSubject() { return monitorSubject_; }

    // The remote filtered bytes that every threshold decision reads.
    std::int64_t monitoredUsage() const;

    std::int64_t totalLocalAuxBytes() const { return totalLocalAuxBytes_; }
    std::int64_t totalRemoteAuxBytes() const { return totalRemoteAuxBytes_; }
    double monitoredProgress() const { return monitoredProgress_; }
    std::int64_t displayedTopUsage() const { return displayedTopUsage_; }
    const StatisticsStruct& auxLocalTotals() const { return auxLocalTotals_; }
    const StatisticsStruct& auxRemoteTotals() const { return auxRemoteTotals_; }
    std::int64_t max() const { return max_; }
    std::int64_t cutoffThreshold() const { return cutoffThreshold_; }
    std::int64_t warningThreshold() const { return warningThreshold_; }
    double warningRatio() const { return warningRatio_; }
    double alarmRatio() const { return alarmRatio_; }
    bool cutoffReached() const { return cutoffReached_; }
    bool warningReached() const { return warningReached_; }

private:
    void evaluateThresholds();
    void announce(ThresholdType type, std::int64_t usage) { monitorSubject_.send({type, usage}); }

    std::int64_t totalLocalAuxBytes_ = 0;
    std::int64_t totalRemoteAuxBytes_ = 0;
    double monitoredProgress_ = 0;
    std::int64_t displayedTopUsage_ = 0;
    StatisticsStruct auxLocalTotals_;
    StatisticsStruct auxRemoteTotals_;
    std::int64_t max_ = 0;
    std::int64_t cutoffThreshold_ = 0;
    std::int64_t warningThreshold_ = 0;
    double warningRatio_ = std::numeric_limits<double>::infinity();
    double alarmRatio_ = std::numeric_limits<double>::infinity();
    bool cutoffReached_ = false;
    bool warningReached_ = false;
    PassthroughSubject<std::pair<ThresholdType, std::int64_t>> monitorSubject_;
};

}  // namespace kestovar
