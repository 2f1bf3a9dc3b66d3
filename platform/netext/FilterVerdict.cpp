/*
 * Builds the verdicts that carry byte counts and puts verdicts into short text. The factories
 * start from the private constructor for a kind and then fill in the sizes. Both description()
 * methods show sizes only for filterData and end with reportText().
 */
#include "platform/netext/FilterVerdict.h"

#include <fmt/format.h>

namespace kestovar {

const char* description(NEFilterVerdictKind kind) {
    switch (kind) {
    case NEFilterVerdictKind::allow: return "allow";
    case NEFilterVerdictKind::drop: return "drop";
    case NEFilterVerdictKind::filterData: return "filterData";
    case NEFilterVerdictKind::pause: return "pause";
    }
    return "unknown";
}

namespace {

// Empty unless a report is wanted, so a frequency set without setShouldReport(true) does not show.
std::string reportText(const NEFilterVerdict& verdict) {
    if (!verdict.shouldReport()) return "";
    return fmt::format(" report={}", static_cast<int>(verdict.statisticsReportFrequency()));
}

}  // namespace

NEFilterNewFlowVerdict NEFilterNewFlowVerdict::filterDataVerdict(bool filterInbound, std::size_t peekInboundBytes,
                                                                 bool filterOutbound, std::size_t peekOutboundBytes) {
    NEFilterNewFlowVerdict verdict(NEFilterVerdictKind::filterData);
    verdict.filterInbound_ = filterInbound;
    // The size for a direction not filtered is dropped, so verdicts differing only in that unused
    // number compare equal.
    verdict.peekInbound_ = filterInbound ? peekInboundBytes : 0;
    verdict.filterOutbound_ = filterOutbound;
    verdict.peekOutbound_ = filterOutbound ? peekOutboundBytes : 0;
    return verdict;
}

std::string NEFilterNewFlowVerdict::description() const {
    if (kind() != NEFilterVerdictKind::filterData) return fmt::format("{}{}", kestovar::description(kind()), reportText(*this));
    // A "-" means the direction is not filtered, while "0" means it is filtered with a peek size
    // of 0.
    return fmt::format("filterData in={} out={}{}", filterInbound_ ? std::to_string(peekInbound_) : "-",
                       filterOutbound_ ? std::to_string(peekOutbound_) : "-", reportText(*this));
}

NEFilterDataVerdict NEFilterDataVerdict::dataVerdict(std::size_t passBytes, std::size_t peekBytes) {
    NEFilterDataVerdict verdict(NEFilterVerdictKind::filterData);
    verdict.pass_ = passBytes;
    verdict.peek_ = peekBytes;
    return verdict;
}

std::string NEFilterDataVerdict::description() const {
    if (kind() != NEFilterVerdictKind::filterData) return fmt::format("{}{}", kestovar::description(kind()), reportText(*this));
    return fmt::format("data pass={} peek={}{}", pass_, peek_, reportText(*this));
}

}  // namespace kestovar
