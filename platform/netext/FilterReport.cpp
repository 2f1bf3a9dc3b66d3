/*
 * Puts a flow report into one line of text for reading, showing the event in words, both byte
 * counts and the flow's own description.
 */
#include "platform/netext/FilterReport.h"

#include <fmt/format.h>

namespace kestovar {

const char* description(NEFilterReportEvent event) {
    switch (event) {
    case NEFilterReportEvent::newFlow: return "new flow";
    case NEFilterReportEvent::dataDecision: return "data decision";
    case NEFilterReportEvent::flowClosed: return "flow closed";
    case NEFilterReportEvent::statistics: return "statistics";
    }
    return "unknown";
}

// A report without a flow prints "nil" there, so the pointer is never dereferenced when empty.
std::string NEFilterReport::description() const {
    return fmt::format("event = {} in = {} out = {} flow = {}", kestovar::description(event), bytesInboundCount,
                       bytesOutboundCount, flow ? flow->description() : "nil");
}

}  // namespace kestovar
