#pragma once
// The frames of the three envelopes the filter program sends for every flow, a flow update, a
// flow's statistics delta and a rule match, written straight from the records: their layout is
// known, so each name's bytes and each value's size are fixed, and no container is made. The
// bytes are those the frame encoder's other ways write; any other envelope (another kind, a URL
// with a base, a frame beyond the wire limits, a record missing) is left to them, errors included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {

class EnvelopeFrameWriter {
  public:
    // Readies the writer for `update`: whether its frame can be written directly within
    // `limits`. The writer holds no copy: `update` must outlive the write.
    bool plan(const SerializedUpdate& update, const XPCWireLimits& limits);

    std::size_t size() const { return size_; }
    // Writes the planned frame, size() bytes, at `out`.
    void write(std::uint8_t* out) const;

  private:
    bool planFlow(const XPCPayload::FlowPayload& payload);
    bool planMatch(const RuleMatch& match);
    void writeFlow(std::uint8_t* at) const;
    void writeDelta(std::uint8_t* at) const;
    void writeMatch(std::uint8_t* at) const;

    const SerializedUpdate* update_ = nullptr;
    const Flow* flow_ = nullptr;
    const StatisticsDelta* delta_ = nullptr;
    const RuleMatch* match_ = nullptr;
    // The texts as the frame holds them: cut at their first NUL.
    std::optional<std::string_view> localHostName_;
    std::optional<std::string_view> remoteHostName_;
    std::optional<std::string_view> url_;
    std::optional<std::string_view> domain_;    // of the match
    std::optional<std::string_view> bundleId_;  // of the match
    std::optional<std::int32_t> processPid_;  // "parentPid" of the flow itself, while its process lives
    std::size_t size_ = 0;
};

}  // namespace kestovar
