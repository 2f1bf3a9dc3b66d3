/*
 * Maps the engine's answer to a flow event onto the platform's verdict, once for new flows and
 * once for data. Both mappings fall back to allow, and each verdict passes through the reporting
 * wrapper on its way out.
 */
#include "extension/provider/ProviderVerdicts.h"

namespace kestovar {

NEFilterNewFlowVerdict newFlowVerdict(FlowVerdict answer) {
    switch (answer) {
    case FlowVerdict::needsMoreData:
        return reporting(NEFilterNewFlowVerdict::filterDataVerdict(true, kNewFlowPeekBytes, true, kNewFlowPeekBytes));
    case FlowVerdict::block: return reporting(NEFilterNewFlowVerdict::dropVerdict());
    default: return reporting(NEFilterNewFlowVerdict::allowVerdict());
    }
}

NEFilterDataVerdict dataVerdict(FlowVerdict answer, std::size_t readBytes) {
    switch (answer) {
    // With readBytes 4096, those 4096 bytes pass and the flow is next examined with a 16384-byte
    // peek.
    case FlowVerdict::needsMoreData: return reporting(NEFilterDataVerdict::dataVerdict(readBytes, kDataPeekBytes));
    case FlowVerdict::block: return reportingDropVerdict();
    default: return reportingAllowVerdict();
    }
}

NEFilterDataVerdict reportingAllowVerdict() { return reporting(NEFilterDataVerdict::allowVerdict()); }
NEFilterDataVerdict reportingDropVerdict() { return reporting(NEFilterDataVerdict::dropVerdict()); }

}  // namespace kestovar
