#pragma once
// The extension's classes for the nodes of the shared model.
#include <cstdint>
#include <memory>
#include <optional>

#include "extension/model/AttributionSources.h"
#include "extension/model/SocketFlowView.h"
#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Endpoint.h"
#include "shared/model/Flow.h"
#include "shared/model/Statistics.h"

namespace kestovar {

// Counters that turn the platform's cumulative byte counts into increments.
class BackendStatistics : public Statistics {
  public:
    BackendStatistics() = default;
    explicit BackendStatistics(Decoder& decoder) : Statistics(decoder) {}

    // Books the increase since the last report (a count that went down adds
    // nothing and becomes the new base) and answers it.
    StatisticsDelta update(std::int64_t totalInput, std::int64_t totalOutput, bool filtered, double at);

    std::int64_t lastTotalInput = 0;
    std::int64_t lastTotalOutput = 0;
};

// The counters a backend flow keeps inside itself (a base, so that they exist
// before the flow's own construction sets them): one heap block a flow fewer.
struct BackendFlowCounters {
    BackendStatistics counters;
};

class BackendFlow : private BackendFlowCounters, public Flow {
  public:
    explicit BackendFlow(const UUID& identifier) : Flow(identifier, InlineStatistics{counters}) {}
    explicit BackendFlow(Decoder& decoder) : Flow(decoder, InlineStatistics{counters}) {}
    // A new flow from the platform's: endpoints (the remote one named through
    // `names` when given), URL, protocol (6 TCP, anything else UDP) and a weak link.
    BackendFlow(const std::shared_ptr<SocketFlowView>& socketFlow, const attribution::EndpointNameLookup* names);

    BackendStatistics& backendStatistics() const { return static_cast<BackendStatistics&>(*statistics()); }

    std::shared_ptr<SocketFlowView> socketFlow() const { return socketFlow_.lock(); }
    void clearSocketFlow() { socketFlow_.reset(); }
    void setSocketFlow(const std::shared_ptr<SocketFlowView>& socketFlow) { socketFlow_ = socketFlow; }
    // Whether the link names this very view (alive or not); read without taking a reference.
    bool linksTo(const std::shared_ptr<SocketFlowView>& socketFlow) const {
        return !socketFlow_.owner_before(socketFlow) && !socketFlow.owner_before(socketFlow_);
    }

  private:
    std::weak_ptr<SocketFlowView> socketFlow_;
};

class BackendAppProcess : public AppProcess {
  public:
    BackendAppProcess(std::string path, std::int32_t pid, std::optional<std::uint64_t> startTime = std::nullopt)
        : AppProcess(std::move(path), pid), startTime(startTime) {}
    explicit BackendAppProcess(Decoder& decoder) : AppProcess(decoder) {}

    // With the pid, names the process; absent when it could not be read.
    std::optional<std::uint64_t> startTime;
    // The file it ran, as the flow source reported it (none when it did not): the
    // extension's own knowledge, never sent to the application.
    std::optional<SocketFlowView::RecordedFile> executable;
    // A flow of it that is gone moved a byte: its end is worth a line in the log.
    bool movedBytes = false;
    // The process that started it, as the flow source recorded it (pid 0: not
    // recorded): what it belongs to is known after it ended too.
    std::int32_t parentPid = 0;
    std::uint64_t parentStartTime = 0;
};

class BackendAppBundle : public AppBundle {
  public:
    using AppBundle::AppBundle;

    // The bundle's flows must be evaluated again.
    bool evaluateRules = false;
};

// An endpoint from the platform's, its host name from `names` when given.
Endpoint makeEndpoint(const HostEndpoint& endpoint, const attribution::EndpointNameLookup* names);

}  // namespace kestovar
