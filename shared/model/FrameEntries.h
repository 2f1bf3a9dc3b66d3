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

// What Flow's decoding reads ("parentPid", which it ignores, may stand before "status").
std::optional<FlowFrameEntries> readFlowFrameEntries(const XPCFrameValue& value);
// What StatisticsStruct::decode reads.
std::optional<StatisticsStruct> readStatisticsFrameEntries(const XPCFrameValue& value);

}  // namespace kestovar
