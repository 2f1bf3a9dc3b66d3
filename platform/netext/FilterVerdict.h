#pragma once
// Verdicts on flows: what the provider answers for a new flow and for each
// chunk of data it peeks at, and what it may give a flow later.
#include <cstddef>
#include <string>

namespace kestovar {

enum class NEFilterReportFrequency : int { none = 0, low = 1, medium = 2, high = 3 };

enum class NEFilterVerdictKind {
    allow,       // the flow (or this direction) passes without further looks
    drop,        // the flow is ended
    filterData,  // the provider wants to see the flow's bytes (peek sizes below)
    pause,       // the answer comes later, through resumeFlow
};
const char* description(NEFilterVerdictKind kind);

class NEFilterVerdict {
public:
    NEFilterVerdictKind kind() const { return kind_; }
    bool shouldReport() const { return shouldReport_; }
    void setShouldReport(bool report) { shouldReport_ = report; }
    NEFilterReportFrequency statisticsReportFrequency() const { return frequency_; }
    void setStatisticsReportFrequency(NEFilterReportFrequency frequency) { frequency_ = frequency; }

protected:
    explicit NEFilterVerdict(NEFilterVerdictKind kind) : kind_(kind) {}
    bool sameBase(const NEFilterVerdict& other) const {
        return kind_ == other.kind_ && shouldReport_ == other.shouldReport_ && frequency_ == other.frequency_;
    }

private:
    NEFilterVerdictKind kind_;
    bool shouldReport_ = false;
    NEFilterReportFrequency frequency_ = NEFilterReportFrequency::none;
};

class NEFilterNewFlowVerdict : public NEFilterVerdict {
public:
    static NEFilterNewFlowVerdict allowVerdict() { return NEFilterNewFlowVerdict(NEFilterVerdictKind::allow); }
    static NEFilterNewFlowVerdict dropVerdict() { return NEFilterNewFlowVerdict(NEFilterVerdictKind::drop); }
    static NEFilterNewFlowVerdict pauseVerdict() { return NEFilterNewFlowVerdict(NEFilterVerdictKind::pause); }
    // Look at the flow's data: in each direction filtered, the first chunk holds up to that many bytes.
    static NEFilterNewFlowVerdict filterDataVerdict(bool filterInbound, std::size_t peekInboundBytes,
                                                    bool filterOutbound, std::size_t peekOutboundBytes);

    bool filterInbound() const { return filterInbound_; }
    std::size_t peekInboundBytes() const { return peekInbound_; }
    bool filterOutbound() const { return filterOutbound_; }
    std::size_t peekOutboundBytes() const { return peekOutbound_; }

    std::string description() const;
    bool operator==(const NEFilterNewFlowVerdict& other) const {
        return sameBase(other) && filterInbound_ == other.filterInbound_ && peekInbound_ == other.peekInbound_ &&
               filterOutbound_ == other.filterOutbound_ && peekOutbound_ == other.peekOutbound_;
    }

private:
    explicit NEFilterNewFlowVerdict(NEFilterVerdictKind kind) : NEFilterVerdict(kind) {}

    bool filterInbound_ = false;
    std::size_t peekInbound_ = 0;
    bool filterOutbound_ = false;
    std::size_t peekOutbound_ = 0;
};

class NEFilterDataVerdict : public NEFilterVerdict {
public:
    static NEFilterDataVerdict allowVerdict() { return NEFilterDataVerdict(NEFilterVerdictKind::allow); }
    static NEFilterDataVerdict dropVerdict() { return NEFilterDataVerdict(NEFilterVerdictKind::drop); }
    static NEFilterDataVerdict pauseVerdict() { return NEFilterDataVerdict(NEFilterVerdictKind::pause); }
    // Pass `passBytes` counted from the start of the bytes just read, then show up to `peekBytes` more.
    static NEFilterDataVerdict dataVerdict(std::size_t passBytes, std::size_t peekBytes);

    std::size_t passBytes() const { return pass_; }
    std::size_t peekBytes() const { return peek_; }

    std::string description() const;
    bool operator==(const NEFilterDataVerdict& other) const {
        return sameBase(other) && pass_ == other.pass_ && peek_ == other.peek_;
    }

private:
    explicit NEFilterDataVerdict(NEFilterVerdictKind kind) : NEFilterVerdict(kind) {}

    std::size_t pass_ = 0;
    std::size_t peek_ = 0;
};

}  // namespace kestovar
