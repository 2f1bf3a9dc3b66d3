#pragma once
// Encodes values that follow the coding interface straight into the frame form
// of the transport ("KX" version 1, see platform/xpc/XPCWireFormat.h), with the
// wire mapping, errors and coding paths of XPCEncoder and the bytes that
// encodeXPCFrame gives for XPCEncoder's tree: no object tree is built.
//
// Values whose coding only writes (codingWritesOnly, e.g. the model-sync
// envelope) are first written in one pass straight into the frame; see
// StreamingFrameEncoder.h. Otherwise, and when that pass gives up, each
// container writes the frame form of its entries into a buffer of its own
// as they are written (so that a value may keep writing into a container it got
// earlier, replace an entry, or fail and leave nothing, as with the tree); the
// frame is the containers' buffers joined, checked against the wire limits on
// the way. Buffers, containers and nested encoders are kept between values: in
// the steady state an encoder allocates nothing. One encoder serves one thread
// at a time; containers and nested encoders are valid during the encode call
// that made them.
//
//     XPCFrameEncoder encoder;                          // kept and reused
//     std::vector<std::uint8_t> out;
//     encoder.append(out, update);                      // out: the frame of `update`
//
// The two envelopes sent most (a flow update, a flow's statistics delta) are
// written straight from their records (EnvelopeFrameWriter.h): the same bytes.
//
// Endpoints cannot be written this way (their descriptors travel beside the
// frame): values holding them use XPCEncoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <vector>

#include "messaging/coder/CodingUsageError.h"
#include "messaging/coder/FramePool.h"
#include "platform/coding/Coding.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar {

class SerializedUpdate;

class XPCFrameEncoder {
  public:
    explicit XPCFrameEncoder(XPCWireLimits limits = {});
    ~XPCFrameEncoder();
    XPCFrameEncoder(const XPCFrameEncoder&) = delete;
    XPCFrameEncoder& operator=(const XPCFrameEncoder&) = delete;

    // Encodes `value` starting at the coding path `at` and appends its frame to `out`; returns the
    // frame's size. Throws the value's EncodingError, or XPCWireError when the frame exceeds the
    // limits; `out` is then as it was.
    template <class T>
    std::size_t append(std::vector<std::uint8_t>& out, const T& value, const CodingPath& at = {}) {
        // Borrowed for the call: no std::function made and destroyed for every value.
        if constexpr (CodingScalar<T> || CodingText<T> || CodingBytes<T>) {
            return appendRef(
                out, [&value](Encoder& e) { e.singleValueContainer().encode(value); }, at, typeid(T), true);
        } else {
            return appendRef(
                out, [&value](Encoder& e) { Coding<T>::encode(value, e); }, at, typeid(T),
                codingWritesOnly<T>);
        }
    }
    // An envelope: the two kinds sent most written directly, others as above.
    std::size_t append(std::vector<std::uint8_t>& out, const SerializedUpdate& update, const CodingPath& at = {});
    // The same for a value written by `encode` (`type` names it in errors). With `writesOnly`
    // (see codingWritesOnly) the value is first written in one pass (StreamingFrameEncoder).
    std::size_t appendWith(std::vector<std::uint8_t>& out, const EncodeFn& encode, const CodingPath& at = {},
                           const std::type_info& type = typeid(void), bool writesOnly = false);

    // Encodes `value` as append() does and lends its frame to `take` for the length of the call,
    // in the encoder's own buffer: for a caller that keeps the bytes in memory of its own.
    using FrameLender = FunctionRef<void(std::span<const std::uint8_t>)>;
    template <class T>
    void lend(const T& value, FrameLender take, const CodingPath& at = {}) {
        if constexpr (CodingScalar<T> || CodingText<T> || CodingBytes<T>) {
            lendRef([&value](Encoder& e) { e.singleValueContainer().encode(value); }, at, typeid(T), true, take);
        } else {
            lendRef([&value](Encoder& e) { Coding<T>::encode(value, e); }, at, typeid(T), codingWritesOnly<T>,
                    take);
        }
    }
    void lend(const SerializedUpdate& update, FrameLender take, const CodingPath& at = {});
    // The same with the calling thread's encoder.
    template <class T>
    static void lendFrame(const T& value, FrameLender take, const XPCWireLimits& limits = {}) {
        withThreadCoder<XPCFrameEncoder>(limits,
                                         [&](XPCFrameEncoder& encoder) { encoder.lend(value, take, noPath()); });
    }

    // The frame of `value` in a buffer of its own, made by the calling thread's encoder.
    template <class T>
    static std::vector<std::uint8_t> encode(const T& value, const XPCWireLimits& limits = {}) {
        std::vector<std::uint8_t> out;
        encodeAppending(out, value, limits);
        return out;
    }
    // The same, appended to `out` (a buffer kept from an earlier frame, say).
    template <class T>
    static void encodeAppending(std::vector<std::uint8_t>& out, const T& value,
                                const XPCWireLimits& limits = {}) {
        withThreadCoder<XPCFrameEncoder>(
            limits, [&](XPCFrameEncoder& encoder) { encoder.append(out, value, noPath()); });
    }

    bool busy() const { return busy_; }
    void setLimits(const XPCWireLimits& limits);

    struct Session;

  private:
    std::size_t appendRef(std::vector<std::uint8_t>& out, EncodeRef encode, const CodingPath& at,
                          const std::type_info& type, bool writesOnly);
    void lendRef(EncodeRef encode, const CodingPath& at, const std::type_info& type, bool writesOnly,
                 FrameLender take);

    // The empty path, for values encoded from the top (no vector made and destroyed for each);
    // never destroyed, as transport threads may still encode while the process exits.
    static const CodingPath& noPath() {
        static const auto& path = *new CodingPath();
        return path;
    }

    std::unique_ptr<Session> session_;
    bool busy_ = false;
};

}  // namespace kestovar
