#pragma once
// Rebuilds values straight from a frame (the transport's "KX" form, see
// platform/xpc/XPCWireFormat.h), reading the wire mapping as strictly as
// XPCDecoder and with its errors and coding paths: no object tree is built.
// The whole frame is checked first, with the caps and errors of decodeXPCFrame
// (XPCWireError), and indexed; the value then reads its entries from the index.
// Buffers, containers and nested decoders are kept between frames: in the
// steady state a decoder allocates nothing beyond what the value itself makes.
// One decoder serves one thread at a time; containers and nested decoders are
// valid during the decode call that made them.
//
//     XPCFrameDecoder decoder;                                      // kept and reused
//     decoder.decodeWith(frame, [&](Decoder& d) { update.emplace(d, factory); });
//
// Endpoints are checked like any object but cannot be read this way: values
// holding them use XPCDecoder over decodeXPCFrame's tree.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "messaging/coder/FramePool.h"
#include "platform/coding/Coding.h"
#include "platform/xpc/FileDescriptor.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar {

class XPCFrameDecoder {
  public:
    explicit XPCFrameDecoder(XPCWireLimits limits = {});
    ~XPCFrameDecoder();
    XPCFrameDecoder(const XPCFrameDecoder&) = delete;
    XPCFrameDecoder& operator=(const XPCFrameDecoder&) = delete;

    // Builds a T from `frame` with an empty coding path. Throws XPCWireError for a malformed frame,
    // the construction's DecodingError otherwise. `descriptors` are those received with the frame.
    template <class T>
    T decode(std::span<const std::uint8_t> frame, std::span<const FileDescriptor> descriptors = {}) {
        std::optional<T> out;
        decodeWith(frame, [&out](Decoder& d) { readInto(d, out); }, descriptors);
        return std::move(*out);
    }
    // The same from a frame checked and indexed before (see below).
    template <class T>
    T decode(const XPCIndexedFrame& frame) {
        std::optional<T> out;
        decodeWith(frame, [&out](Decoder& d) { readInto(d, out); });
        return std::move(*out);
    }
    // The same for a value read by `decode` (factories, polymorphic types).
    void decodeWith(std::span<const std::uint8_t> frame, const DecodeFn& decode,
                    std::span<const FileDescriptor> descriptors = {});

    // The same for a frame that XPCFrameIndex checked and indexed before (on the thread that read
    // it, say): only the value is read.
    void decodeWith(const XPCIndexedFrame& frame, const DecodeFn& decode);

    // A T from `frame`, read by the calling thread's decoder.
    template <class T>
    static T decodeFrame(std::span<const std::uint8_t> frame, const XPCWireLimits& limits = {}) {
        std::optional<T> out;
        withThreadCoder<XPCFrameDecoder>(limits,
                                         [&](XPCFrameDecoder& decoder) { out.emplace(decoder.decode<T>(frame)); });
        return std::move(*out);
    }

    bool busy() const { return busy_; }
    void setLimits(const XPCWireLimits& limits);

    struct Session;

  private:
    template <class T>
    static void readInto(Decoder& d, std::optional<T>& out) {
        if constexpr (CodingScalar<T> || std::is_same_v<T, std::vector<std::uint8_t>>) {
            out.emplace(d.singleValueContainer().template decode<T>());
        } else {
            out.emplace(Coding<T>::decode(d));
        }
    }
    // Reads the value from the session's index.
    void readValue(const DecodeFn& decode);

    std::unique_ptr<Session> session_;
    bool busy_ = false;
};

}  // namespace kestovar
