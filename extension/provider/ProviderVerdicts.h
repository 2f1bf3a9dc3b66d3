#pragma once
// How the provider turns the engine's answer into the platform's verdicts.
// Every verdict asks for flow reports at the highest frequency, so that the
// engine sees byte counts and closes of every flow it keeps.
#include <cstddef>

#include "platform/netext/FilterVerdict.h"
#include "shared/model/FlowTypes.h"

namespace kestovar {

// Bytes of each direction a new flow shows before the engine decides.
inline constexpr std::size_t kNewFlowPeekBytes = 4096;
// Bytes more a data chunk asks to see when the engine still cannot decide.
inline constexpr std::size_t kDataPeekBytes = 16384;

// needsMoreData: look at the flow's data both ways; block: drop; anything else: allow.
NEFilterNewFlowVerdict newFlowVerdict(FlowVerdict answer);
// needsMoreData: pass the bytes just read and peek further; block: drop; anything else: allow.
NEFilterDataVerdict dataVerdict(FlowVerdict answer, std::size_t readBytes);
NEFilterDataVerdict reportingAllowVerdict();
NEFilterDataVerdict reportingDropVerdict();

template <typename Verdict>
Verdict reporting(Verdict verdict) {
    verdict.setShouldReport(true);
    verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
    return verdict;
}

}  // namespace kestovar
