/*
 * Turns XPC messages into frames for a byte stream and cuts a received stream back into frames.
 * Sending goes through makeOutgoingFrame(), which puts a header before the encoded message and
 * duplicates its descriptors. On receipt, addBytes() or lendBytes() supplies bytes and
 * addDescriptors() the descriptors; nextRaw() then checks a header, waits for the whole payload
 * and returns a view of it, which decodeIncomingFrame() decodes. The reader works either from its
 * own buffer or from the caller's lent bytes, and start_ is the read position in whichever is
 * current.
 */
#include "platform/xpcconnection/Frame.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/xpc/XPCWireTags.h"
#include "platform/xpcconnection/MemoryReturn.h"

namespace kestovar::xpc {

using xpc_wire::getLittle;
using xpc_wire::putLittle;

// A request with 300 payload bytes, 2 descriptors and id 7 becomes 2C 01 00 00, 02 00, 02, 00,
// then 07 and seven zero bytes.
std::array<std::uint8_t, kFrameHeaderSize> encodeFrameHeader(const FrameHeader& header) {
    std::array<std::uint8_t, kFrameHeaderSize> bytes{};
    putLittle<std::uint32_t>(&bytes[0], header.length);
    putLittle<std::uint16_t>(&bytes[4], header.descriptorCount);
    bytes[6] = static_cast<std::uint8_t>(header.kind);
    bytes[7] = 0;
    putLittle<std::uint64_t>(&bytes[8], header.id);
    return bytes;
}

FrameHeader parseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes,
                             const XPCWireLimits& limits) {
    FrameHeader header;
    header.length = getLittle<std::uint32_t>(&bytes[0]);
    header.descriptorCount = getLittle<std::uint16_t>(&bytes[4]);
    const std::uint8_t kind = bytes[6];
    // Checked before the cast, so that header.kind holds one of the enumerators when later code
    // compares it.
    if (kind < 1 || kind > 5) throw XPCWireError(fmt::format("unknown frame kind {}", kind));
    header.kind = static_cast<FrameKind>(kind);
    if (bytes[7] != 0) throw XPCWireError("reserved header byte is not zero");
    header.id = getLittle<std::uint64_t>(&bytes[8]);
    // The limits are applied to the header alone, so an oversized frame is refused after 16 bytes,
    // before the reader waits for its payload.
    if (header.length > limits.maxBytes)
        throw XPCWireError(fmt::format("frame of {} bytes exceeds {}", header.length, limits.maxBytes));
    if (header.descriptorCount > limits.maxDescriptors)
        throw XPCWireError(fmt::format("frame announces {} descriptors", header.descriptorCount));
    if ((header.kind == FrameKind::refusal || header.kind == FrameKind::hello) &&
        (header.length != 0 || header.descriptorCount != 0))
        throw XPCWireError("refusal or hello with a payload");
    return header;
}

OutgoingFrame makeOutgoingFrame(const XPCObject& message, FrameKind kind, std::uint64_t id,
                                const XPCWireLimits& limits) {
    if (!message.is(XPCType::dictionary)) throw std::invalid_argument("XPC messages are dictionaries");
    XPCFrame encoded = encodeXPCFrame(message, limits);
    OutgoingFrame frame;
    FrameHeader header{static_cast<std::uint32_t>(encoded.bytes.size()),
                       static_cast<std::uint16_t>(encoded.descriptors.size()), kind, id};
    auto head = encodeFrameHeader(header);
    frame.bytes.resize(head.size() + encoded.bytes.size());
    std::memcpy(frame.bytes.data(), head.data(), head.size());
    if (!encoded.bytes.empty())
        std::memcpy(frame.bytes.data() + head.size(), encoded.bytes.data(), encoded.bytes.size());
    for (int fd : encoded.descriptors) {
        // The tree keeps owning `fd`: only the copy is ours to close.
        FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        // A throw here destroys `frame` and with it the copies made so far.
        if (!copy.valid()) throw std::system_error(errno, std::generic_category(), "duplicating an endpoint");
        frame.descriptors.push_back(std::move(copy));
    }
    return frame;
}

namespace {

// Room the reader keeps between frames: frames up to this size are read without allocating.
constexpr std::size_t kKeptReaderRoom = 256 * 1024;

}  // namespace

FrameReader::~FrameReader() {
    noteMessageMemoryFreed(buffer_.capacity());
}

// Resets start_ together with the contents it indexes; a caller that still needs the old position
// has to use it first.
void FrameReader::emptyBuffer() {
    buffer_.clear();
    start_ = 0;
    if (buffer_.capacity() <= kKeptReaderRoom) return;
    const std::size_t room = buffer_.capacity();
    // clear() keeps the capacity; swapping with an empty temporary frees it, before the freed room
    // is reported.
    std::vector<std::uint8_t>().swap(buffer_);
    noteMessageMemoryFreed(room);
}

void FrameReader::appendToBuffer(std::span<const std::uint8_t> bytes) {
    const std::size_t wanted = buffer_.size() + bytes.size();
    if (wanted > buffer_.capacity()) {
        // Doubling would leave a frame of 5 MiB in 8 MiB of room: grow by doubling, but not past
        // the end of the frame begun in the buffer once its header tells where that is.
        std::size_t room = std::max(wanted, 2 * buffer_.capacity());
        // With 4 MiB of full room and a header announcing 5 MiB, doubling asks for 8388608 bytes,
        // but the frame ends at 5242896, so that is reserved. A length above the limit is ignored
        // here, and so is a frame that is already complete, since its end says nothing about the
        // bytes that follow. The inner max() keeps the room from falling below what this append
        // needs.
        if (buffer_.size() - start_ >= kFrameHeaderSize) {
            const std::size_t length = getLittle<std::uint32_t>(buffer_.data() + start_);
            const std::size_t end = start_ + kFrameHeaderSize + length;
            if (length <= limits_.maxBytes && end > buffer_.size()) room = std::min(room, std::max(wanted, end));
        }
        buffer_.reserve(room);
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameReader::addBytes(std::span<const std::uint8_t> bytes) {
    keepUnread();
    if (start_ > 0 && start_ == buffer_.size()) emptyBuffer();
    appendToBuffer(bytes);
}

void FrameReader::lendBytes(std::span<const std::uint8_t> bytes) {
    keepUnread();
    if (bytes.empty()) return;
    std::size_t copied = 0;
    if (bufferedBytes() > 0) {
        // The frame begun before is completed in the buffer: its header first, then the rest of it.
        auto take = [&](std::size_t wanted) {
            const std::size_t n = std::min(wanted, bytes.size() - copied);
            appendToBuffer(bytes.subspan(copied, n));
            copied += n;
        };
        if (bufferedBytes() < kFrameHeaderSize) take(kFrameHeaderSize - bufferedBytes());
        if (bufferedBytes() >= kFrameHeaderSize) {
            // Checked when the frame is read: here only the number of bytes to take.
            const std::size_t length = getLittle<std::uint32_t>(buffer_.data() + start_);
            // If the buffer already holds more than this frame, the unsigned difference wraps to a
            // huge count and take() copies all the lent bytes, which keeps them in stream order
            // behind the buffered ones.
            take(kFrameHeaderSize + length - bufferedBytes());
        }
        if (copied == bytes.size()) return;
        // The remainder cannot become lent_ yet, because bytes() prefers lent_ and would hide the
        // frame just completed in the buffer. takeWaiting() switches over once that frame is
        // taken.
        waiting_ = bytes;
        waitingFrom_ = copied;
        return;
    }
    emptyBuffer();
    lent_ = bytes;
}

void FrameReader::takeWaiting() {
    if (!waiting_.data() || start_ < buffer_.size()) return;
    // clear() rather than emptyBuffer(): the payload returned last may still point into this room,
    // which emptyBuffer() could free.
    buffer_.clear();
    lent_ = waiting_;
    start_ = waitingFrom_;
    waiting_ = {};
}

void FrameReader::keepUnread() {
    if (waiting_.data()) {
        // Waiting bytes follow the buffered ones in the stream, so they are appended behind them.
        appendToBuffer(waiting_.subspan(waitingFrom_));
        waiting_ = {};
    }
    if (!lent_.data()) {
        // Every frame in the buffer is taken: its room goes unless it is small.
        if (start_ == buffer_.size()) emptyBuffer();
        return;
    }
    // Taken before emptyBuffer(), which sets start_ to zero. The view points into the caller's
    // bytes, so emptying the buffer does not touch it.
    const std::span<const std::uint8_t> rest = lent_.subspan(start_);
    lent_ = {};
    emptyBuffer();
    appendToBuffer(rest);
}

// With maxDescriptors at 10, up to 22 may be queued and the 23rd throws.
void FrameReader::addDescriptors(std::vector<FileDescriptor> descriptors) {
    for (auto& fd : descriptors) descriptors_.push_back(std::move(fd));
    // A peer may not run ahead with descriptors no frame has asked for.
    if (descriptors_.size() > 2 * limits_.maxDescriptors + 2)
        throw XPCWireError("too many unclaimed descriptors");
}

std::optional<RawFrame> FrameReader::nextRaw() {
    takeWaiting();
    // A header parsed by an earlier call is kept in header_ while its payload is incomplete, so it
    // is not parsed again and start_ still points at its first byte.
    if (!header_) {
        if (bufferedBytes() < kFrameHeaderSize) return std::nullopt;
        // Keep the buffer from growing without bound while the peer streams: what is consumed
        // goes before a new frame starts (no payload handed out refers to it any more).
        if (!lent_.data() && start_ > 1 << 20 && start_ * 2 > buffer_.size()) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
        header_ = parseFrameHeader(
            std::span<const std::uint8_t, kFrameHeaderSize>(bytes().data() + start_, kFrameHeaderSize), limits_);
    }
    if (bufferedBytes() < kFrameHeaderSize + header_->length) return std::nullopt;
    // Descriptors travel with a frame's first byte, so once the whole payload is in, waiting
    // longer would not bring them: this is an error and not a "not yet".
    if (descriptors_.size() < header_->descriptorCount) throw XPCWireError("frame descriptors missing");

    RawFrame frame;
    frame.header = *header_;
    for (std::uint16_t i = 0; i < header_->descriptorCount; ++i) {
        frame.descriptors.push_back(std::move(descriptors_.front()));
        descriptors_.pop_front();
    }
    frame.payload = bytes().subspan(start_ + kFrameHeaderSize, header_->length);
    // Moves past header and payload; with header_ reset, the next call starts at the following
    // frame's header.
    start_ += frame.size();
    header_.reset();
    return frame;
}

IncomingFrame decodeIncomingFrame(RawFrame raw, const XPCWireLimits& limits) {
    IncomingFrame frame;
    frame.kind = raw.header.kind;
    frame.id = raw.header.id;
    frame.size = raw.size();
    // Refusals and hellos have no payload to decode, so their message stays the default null
    // object.
    if (frame.kind != FrameKind::refusal && frame.kind != FrameKind::hello) {
        frame.message = decodeXPCFrame(raw.payload, std::move(raw.descriptors), limits);
        if (!frame.message.is(XPCType::dictionary)) throw XPCWireError("message is not a dictionary");
    }
    return frame;
}

std::optional<IncomingFrame> FrameReader::next() {
    // The raw frame is decoded before this returns, so the caller does not depend on the reader's
    // buffer.
    auto raw = nextRaw();
    if (!raw) return std::nullopt;
    return decodeIncomingFrame(std::move(*raw), limits_);
}

}  // namespace kestovar::xpc
