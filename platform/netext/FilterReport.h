#pragma once
// A flow report: byte counts of a flow so far (cumulative, as the platform counts them) or its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Date.h"
#include "platform/netext/FilterFlow.h"

namespace kestovar {

enum class NEFilterReportEvent : int { newFlow = 1, dataDecision = 2, flowClosed = 3, statistics = 4 };
const char* description(NEFilterReportEvent event);

struct NEFilterReport {
    std::shared_ptr<NEFilterFlow> flow;  // empty when the platform lost it
    NEFilterReportEvent event = NEFilterReportEvent::statistics;
    std::uint64_t bytesInboundCount = 0;
    std::uint64_t bytesOutboundCount = 0;
    // When its bytes last moved, where the platform knows it better than the report's own
    // time: a connection found open at the start, idle since long before.
    std::optional<Date> lastActivity = std::nullopt;

    std::string description() const;
};

}  // namespace kestovar
