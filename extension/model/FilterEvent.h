#pragma once
// The platform events the filter engine hands to the tree.
#include <cstdint>

namespace kestovar {

enum class FilterEvent : std::uint8_t {
    newFlow = 0,
    outboundData = 1,
    inboundData = 2,
    outboundDataComplete = 3,
    inboundDataComplete = 4,
    flowClosed = 5,
    flowReevaluation = 6,
};

// "New flow", "Outbound data", ... for logs.
inline const char* filterEventText(FilterEvent event) {
    switch (event) {
        case FilterEvent::newFlow: return "New flow";
        case FilterEvent::outboundData: return "Outbound data";
        case FilterEvent::inboundData: return "Inbound data";
        case FilterEvent::outboundDataComplete: return "Outbound data complete";
        case FilterEvent::inboundDataComplete: return "Inbound data complete";
        case FilterEvent::flowClosed: return "Flow closed";
        case FilterEvent::flowReevaluation: return "Flow reevaluation";
    }
    return "Unknown event";
}

}  // namespace kestovar
