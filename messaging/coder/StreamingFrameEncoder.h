#pragma once
// The frame encoder's one-pass way: entries go straight into the frame as a
// value writes them, each container's count filled in when it closes. It
// serves values that write their containers one inside the other, in order
// (what records do); a value that goes back to a container it left, replaces
// an entry, takes a super encoder, fails or meets a wire limit is given up on,
// and the container-by-container way of XPCFrameEncoder runs it again, giving
// the frame or the error. What it writes is byte for byte what that way writes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/coding/Coding.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar {

class StreamingFrameEncoder {
  public:
    StreamingFrameEncoder();
    ~StreamingFrameEncoder();
    StreamingFrameEncoder(const StreamingFrameEncoder&) = delete;
    StreamingFrameEncoder& operator=(const StreamingFrameEncoder&) = delete;

    // Appends the frame of what `encode` writes, starting at the coding path `at`, to `out` and
    // returns true; returns false with `out` as it was when the value needs the other way.
    bool tryAppend(std::vector<std::uint8_t>& out, EncodeRef encode, const CodingPath& at,
                   const XPCWireLimits& limits);
    // The same frame, in this encoder's own buffer: valid until its next use.
    std::optional<std::span<const std::uint8_t>> tryEncode(EncodeRef encode, const CodingPath& at,
                                                           const XPCWireLimits& limits);

    struct Session;

  private:
    bool write(EncodeRef encode, const CodingPath& at, const XPCWireLimits& limits);

    std::unique_ptr<Session> session_;
};

}  // namespace kestovar
