#pragma once
// The entries of the records every model-sync frame carries (a flow, its endpoints and URL, a
// statistics delta) read straight from a frame that was checked whole and indexed, for a decoder
// that lends one (XPCFrameValue): the layout their own encoding writes, entry by entry in order.
// Anything else (an entry missing, added or out of order, another type, a number out of range,
// text that is not plain ASCII) gives nothing, and the record reads through the containers as
// always, with their values and errors. Nothing is built here: the entries are views of the frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/coding/Coding.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/Statistics.h"

namespace kestovar {

// The frame value `decoder` reads, when it reads one.
inline const XPCFrameValue* frameValueOf(const Decoder& decoder) {
    return static_cast<const XPCFrameValue*>(decoder.formView(typeid(XPCFrameValue)));
}

struct EndpointFrameEntries {
    std::span<const std::uint8_t> host;  // 4 or 16 bytes
    std::uint16_t port = 0;
    std::optional<std::string_view> hostName;
};

struct FlowFrameEntries {
    UUID identifier;
    std::optional<EndpointFrameEntries> localEndpoint;
    std::optional<EndpointFrameEntries> remoteEndpoint;
    FlowStatus status = FlowStatus::undefined;
    FlowProto proto = FlowProto::any;
    std::optional<std::string_view> remoteURL;  // a URL without a base: its text, never empty
    FlowVerdict verdict = FlowVerdict::needsMoreData;
};

// An envelope of a flow update or a flow's statistics delta: its own entries and where its record
// (the flow or the counters, a dictionary) is.
struct EnvelopeFrameEntries {
    std::int64_t operation = 0;  // 0 to 2
    std::int64_t objectType = 0;  // 5 (a flow) or 6 (a statistics delta)
    std::int32_t parentPid = 0;   // of a flow
    UUID flowId;                  // of a delta
    std::uint32_t record = 0;
};
std::optional<EnvelopeFrameEntries> readEnvelopeFrameEntries(const XPCFrameValue& value);

// What Flow's decoding reads ("parentPid", which it ignores, may stand before "status").
std::optional<FlowFrameEntries> readFlowFrameEntries(const XPCFrameValue& value);
// What StatisticsStruct::decode reads.
std::optional<StatisticsStruct> readStatisticsFrameEntries(const XPCFrameValue& value);

}  // namespace kestovar
