#pragma once
// Frames of a connection's byte stream: a 16-byte header, then one message in
// the XPC wire format. The message's descriptors travel with SCM_RIGHTS on the
// frame's first byte. Header (little-endian):
//   u32 payload length | u16 descriptor count | u8 kind | u8 zero | u64 id
// Kinds: 1 message, 2 request (the peer waits for a reply; id names it), 3 reply (id of its request),
// 4 refusal (a listener turned the peer away; no payload, the stream ends), 5 hello (a client's
// first frame, no payload: a listener hands a peer out only once it has spoken).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/xpc/FileDescriptor.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar::xpc {

enum class FrameKind : std::uint8_t { message = 1, request = 2, reply = 3, refusal = 4, hello = 5 };

inline constexpr std::size_t kFrameHeaderSize = 16;

struct FrameHeader {
    std::uint32_t length = 0;
    std::uint16_t descriptorCount = 0;
    FrameKind kind = FrameKind::message;
    std::uint64_t id = 0;
};

std::array<std::uint8_t, kFrameHeaderSize> encodeFrameHeader(const FrameHeader& header);
// Throws XPCWireError for an unknown kind, a non-zero reserved byte, counts above the limits,
// or a refusal or hello with a payload.
FrameHeader parseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes,
                             const XPCWireLimits& limits);

// A frame ready to be written: the bytes, what of them is written already, and
// our own copies of the descriptors (sent with the first bytes, then closed).
struct OutgoingFrame {
    std::vector<std::uint8_t> bytes;
    std::vector<FileDescriptor> descriptors;
    std::size_t sent = 0;

    std::size_t remaining() const { return bytes.size() - sent; }
};

// Encodes a message (a dictionary) into a frame. Throws XPCWireError when the message
// exceeds the limits, std::invalid_argument when it is not a dictionary, std::system_error
// when a descriptor cannot be duplicated.
OutgoingFrame makeOutgoingFrame(const XPCObject& message, FrameKind kind, std::uint64_t id,
                                const XPCWireLimits& limits = {});

struct IncomingFrame {
    FrameKind kind = FrameKind::message;
    std::uint64_t id = 0;
    XPCObject message;     // the null object for a refusal or hello
    std::size_t size = 0;  // header and payload
};

// A complete frame as received, not decoded: the payload stays in the reader's
// buffer (or the bytes lent to it) and is valid until its next addBytes(), lendBytes() or
// keepUnread().
struct RawFrame {
    FrameHeader header;
    std::span<const std::uint8_t> payload;
    std::vector<FileDescriptor> descriptors;
    std::size_t size() const { return kFrameHeaderSize + payload.size(); }
};

// Decodes a received frame's message (none for a refusal or hello). Throws XPCWireError for an
// undecodable payload or one that is not a dictionary.
IncomingFrame decodeIncomingFrame(RawFrame raw, const XPCWireLimits& limits = {});

// Reassembles frames from what the socket delivers. Descriptors are claimed in
// arrival order by the frames that announce them.
class FrameReader {
  public:
    explicit FrameReader(XPCWireLimits limits = {}) : limits_(limits) {}

    void addBytes(std::span<const std::uint8_t> bytes);
    // The same for bytes the caller keeps unchanged until keepUnread(): frames are read from them
    // in place (payloads point into them); only what completes a frame begun before is copied.
    void lendBytes(std::span<const std::uint8_t> bytes);
    // Copies what no returned frame took of lent bytes (a frame's beginning) into the reader's own
    // buffer; the lent bytes are free again, and so is a large buffer whose frames were all taken.
    void keepUnread();
    void addDescriptors(std::vector<FileDescriptor> descriptors);
    // The next complete frame, or nothing yet. Throws XPCWireError for a malformed frame
    // (bad header, missing descriptors, undecodable payload, a payload that is not a dictionary);
    // the reader is then unusable.
    std::optional<IncomingFrame> next();
    // The next complete frame with its payload undecoded. Throws XPCWireError for a bad header
    // or missing descriptors.
    std::optional<RawFrame> nextRaw();

    // Bytes received and not yet part of a returned frame.
    std::size_t bufferedBytes() const {
        return bytes().size() - start_ + (waiting_.data() ? waiting_.size() - waitingFrom_ : 0);
    }
    std::size_t pendingDescriptors() const { return descriptors_.size(); }
    // True while a frame has begun and is not complete.
    bool inFrame() const { return bufferedBytes() > 0; }
    // The whole size of the unfinished frame once its header is in; 0 before.
    std::size_t announcedBytes() const { return header_ ? kFrameHeaderSize + header_->length : 0; }
    // What an unfinished frame takes in memory: the room the reader holds for it, not only the
    // bytes received (between frames only a small room is kept, not counted).
    std::size_t heldBytes() const { return inFrame() ? std::max(bufferedBytes(), buffer_.capacity()) : 0; }

    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    // A large buffer given up counts towards returning free memory to the system.
    ~FrameReader();

  private:
    // Empties the buffer; a large one gives its room back (a peer that once sent a big frame
    // does not keep its size while it idles).
    void emptyBuffer();
    // Appends to the buffer, growing its room no further than the end of the frame in it.
    void appendToBuffer(std::span<const std::uint8_t> bytes);
    // Reads the waiting lent bytes in place once the buffer holds no more.
    void takeWaiting();
    // What frames are read from: lent bytes, or the reader's buffer.
    std::span<const std::uint8_t> bytes() const { return lent_.data() ? lent_ : std::span<const std::uint8_t>(buffer_); }

    XPCWireLimits limits_;
    std::vector<std::uint8_t> buffer_;
    std::span<const std::uint8_t> lent_;
    std::size_t start_ = 0;  // in bytes()
    // Lent bytes read in place once the frame completed in the buffer is taken, from waitingFrom_.
    std::span<const std::uint8_t> waiting_;
    std::size_t waitingFrom_ = 0;
    std::optional<FrameHeader> header_;
    std::deque<FileDescriptor> descriptors_;
};

}  // namespace kestovar::xpc
