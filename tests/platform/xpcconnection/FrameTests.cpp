/*
 * These tests drive the wire framing of XPC messages in both directions. Messages are encoded to
 * bytes and descriptors, fed to a reader in pieces of varying size, and the frames it gives back
 * are compared with what went in. Bytes reach the reader either copied or lent in place. With lent
 * bytes the order matters: lend, take the frames, call keepUnread(), and only then reuse the
 * buffer. Other cases feed malformed headers, payloads and surplus descriptors and expect an
 * exception, and the last test measures how much memory a large frame holds while it arrives and
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xpcconnection/Frame.h"
#include "tests/platform/xpcconnection/MallocStatistics.h"

namespace kestovar::xpc {
namespace {

// Built anew on each call, so comparing a decoded message with another call's result compares
// contents rather than one shared object. It mixes a string, an unsigned number and a nested array
// with a negative number.
XPCObject sampleMessage() {
    XPCObject message = XPCObject::dictionary();
    message.set("text", XPCObject::string("hello"));
    message.set("count", XPCObject::uint64(7));
    XPCObject list = XPCObject::array();
    list.append(XPCObject::int64(-3));
    message.set("list", list);
    return message;
}

// Takes the kind as a raw byte so that tests can write values FrameKind does not name, such as 0
// or 9. The header is encoded with a valid kind first, then byte 6 is overwritten. The result is a
// vector so that a payload can be appended.
std::vector<std::uint8_t> header(std::uint32_t length, std::uint16_t descriptors, std::uint8_t kind,
                                 std::uint64_t id = 0) {
    auto bytes = encodeFrameHeader(FrameHeader{length, descriptors, FrameKind::message, id});
    bytes[6] = kind;
    return {bytes.begin(), bytes.end()};
}

TEST(FrameTests, HeaderIsLittleEndianInItsFixedPlaces) {
    // Each byte of the fields differs, so a swapped or misplaced byte shows up: length 0x04030201
    // must come out as 01 02 03 04. Byte 7 belongs to no field and must be zero.
    const FrameHeader header{0x04030201u, 0x0605u, FrameKind::request, 0x100f0e0d0c0b0a09ull};
    const std::array<std::uint8_t, kFrameHeaderSize> expected{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x02, 0x00,
                                                              0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
    EXPECT_EQ(encodeFrameHeader(header), expected);

    XPCWireLimits roomy;
    // The limits are raised to the largest values the two fields can hold, so the made-up length
    // and descriptor count cannot be refused for their size and only the layout is tested.
    roomy.maxBytes = 0xffffffffu;
    roomy.maxDescriptors = 0xffffu;
    const FrameHeader parsed = parseFrameHeader(expected, roomy);
    EXPECT_EQ(parsed.length, header.length);
    EXPECT_EQ(parsed.descriptorCount, header.descriptorCount);
    EXPECT_EQ(parsed.kind, header.kind);
    EXPECT_EQ(parsed.id, header.id);
}

TEST(FrameTests, FramesSurviveArrivingByteByByte) {
    FrameReader reader;
    auto first = makeOutgoingFrame(sampleMessage(), FrameKind::request, 41);
    auto second = makeOutgoingFrame(XPCObject::dictionary(), FrameKind::reply, 9);
    std::vector<std::uint8_t> stream = first.bytes;
    stream.insert(stream.end(), second.bytes.begin(), second.bytes.end());

    std::vector<IncomingFrame> frames;
    for (std::uint8_t byte : stream) {
        // The reader is asked after each byte, so next() must return nothing, without throwing,
        // for a partial header or payload.
        reader.addBytes({&byte, 1});
        while (auto frame = reader.next()) frames.push_back(std::move(*frame));
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::request);
    EXPECT_EQ(frames[0].id, 41u);
    EXPECT_EQ(frames[0].message, sampleMessage());
    // The size counts the whole frame as sent, header included.
    EXPECT_EQ(frames[0].size, first.bytes.size());
    EXPECT_EQ(frames[1].kind, FrameKind::reply);
    EXPECT_EQ(frames[1].id, 9u);
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

// Reads lent in place, each in a buffer that the next read overwrites (as the reading thread's
// buffer is): split anywhere, in two or three reads, the frames come out whole, and those that
// lie within one read are not copied.
TEST(FrameTests, FramesReadInPlaceKeepWhatBeginsAFrameAcrossReads) {
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> ends;
    for (std::uint64_t id : {1, 2, 3}) {
        XPCObject m = sampleMessage();
        // The three messages get 2, 4 and 6 extra entries, so the frames differ in length and a
        // mix-up of their boundaries would be noticed.
        for (std::uint64_t i = 0; i < id * 2; ++i) m.set("extra" + std::to_string(i), XPCObject::uint64(i));
        const auto frame = makeOutgoingFrame(m, FrameKind::request, id);
        stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
        ends.push_back(stream.size());
    }
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        // With second equal to cut there are two reads; otherwise three. A cut at 10 gives reads
        // ending at 10 and the stream's end, then at 10, 30 and the end. The clamp to size - 1
        // leaves at least one byte for the last read.
        for (std::size_t second : {cut, std::min(cut + 20, stream.size() - 1)}) {
            SCOPED_TRACE(std::to_string(cut) + "/" + std::to_string(second));
            FrameReader reader;
            std::vector<std::uint8_t> buffer;  // the one reading buffer
            std::vector<std::uint64_t> ids;
            std::size_t inPlace = 0;
            std::size_t from = 0;
            for (std::size_t to : {cut, second, stream.size()}) {
                // Skips the empty middle read when second equals cut.
                if (to <= from) continue;
                buffer.assign(stream.begin() + static_cast<std::ptrdiff_t>(from),
                              stream.begin() + static_cast<std::ptrdiff_t>(to));
                reader.lendBytes(buffer);
                while (auto raw = reader.nextRaw()) {
                    // A payload that points into the reading buffer was not copied; one put
                    // together from several reads lies in the reader's own memory.
                    if (raw->payload.data() >= buffer.data() && raw->payload.data() < buffer.data() + buffer.size())
                        ++inPlace;
                    // Decoding has to happen before the buffer is overwritten below, because the
                    // raw payload may still point into it.
                    IncomingFrame frame = decodeIncomingFrame(std::move(*raw));
                    ids.push_back(frame.id);
                    EXPECT_EQ(frame.message.get("text")->stringValue(), "hello");
                }
                // Must come before the buffer changes: from here on the reader may no longer
                // depend on the lent bytes. The 0xEE fill would corrupt a later frame if it did.
                reader.keepUnread();
                std::fill(buffer.begin(), buffer.end(), 0xEE);  // the next read's bytes
                from = to;
            }
            EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
            EXPECT_EQ(reader.bufferedBytes(), 0u);
            // A frame is copied only when a read ends inside it.
            std::size_t split = 0;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                const std::size_t begin = i == 0 ? 0 : ends[i - 1];
                // A cut exactly on a frame's end splits nothing, and two cuts inside the same
                // frame count once. Cuts in two different frames give split 2, leaving one of the
                // three payloads in place.
                if ((cut > begin && cut < ends[i]) || (second > begin && second < ends[i])) ++split;
            }
            EXPECT_EQ(inPlace, ids.size() - split);
        }
    }
}

// Lent bytes that no frame was read from before keepUnread() are kept whole, also those that
// follow the end of a frame begun in an earlier read.
TEST(FrameTests, LentBytesNotYetReadAreKept) {
    auto first = makeOutgoingFrame(sampleMessage(), FrameKind::request, 1);
    auto second = makeOutgoingFrame(sampleMessage(), FrameKind::request, 2);
    std::vector<std::uint8_t> stream = first.bytes;
    stream.insert(stream.end(), second.bytes.begin(), second.bytes.end());
    // The cuts fall inside the first header, one byte before the first frame's end, exactly on
    // that end, and three bytes into the second header.
    for (std::size_t cut : {std::size_t{5}, first.bytes.size() - 1, first.bytes.size(), first.bytes.size() + 3}) {
        SCOPED_TRACE(cut);
        FrameReader reader;
        std::vector<std::uint8_t> buffer(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        reader.lendBytes(buffer);
        reader.keepUnread();
        buffer.assign(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        reader.lendBytes(buffer);
        reader.keepUnread();  // nothing read from this one yet
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        // Complete frames count as buffered too until they are taken, so the total is the whole
        // stream.
        EXPECT_EQ(reader.bufferedBytes(), stream.size());
        std::vector<std::uint64_t> ids;
        while (auto frame = reader.next()) ids.push_back(frame->id);
        EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
    }
}

TEST(FrameTests, EndpointDescriptorTravelsAsItsOwnCopy) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Takes ownership of one end at once; the endpoint object below takes the other.
    FileDescriptor far(pair[1]);
    XPCObject message = XPCObject::dictionary();
    message.set("endpoint", XPCObject::endpoint(FileDescriptor(pair[0])));

    OutgoingFrame out = makeOutgoingFrame(message, FrameKind::message, 0);
    ASSERT_EQ(out.descriptors.size(), 1u);
    // The outgoing frame carries a descriptor number of its own, so the message and the frame can
    // each close theirs independently.
    EXPECT_NE(out.descriptors[0].get(), message.get("endpoint")->endpointDescriptor());

    FrameReader reader;
    std::vector<FileDescriptor> received;
    received.push_back(std::move(out.descriptors[0]));
    // The descriptors must be with the reader before next() is called: a complete frame whose
    // announced descriptor is absent is refused, as the malformed cases show.
    reader.addDescriptors(std::move(received));
    reader.addBytes(out.bytes);
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    auto endpoint = frame->message.get("endpoint");
    ASSERT_TRUE(endpoint && endpoint->is(XPCType::endpoint));
    // The decoded descriptor reaches the same socket.
    ASSERT_EQ(::write(endpoint->endpointDescriptor(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(far.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST(FrameTests, MalformedFramesAreRefused) {
    XPCWireLimits limits;
    auto payloadOf = [](const XPCObject& object) { return encodeXPCFrame(object).bytes; };
    auto framed = [](std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& payload) {
        head.insert(head.end(), payload.begin(), payload.end());
        return head;
    };
    const auto dictionary = payloadOf(XPCObject::dictionary());
    const auto number = payloadOf(XPCObject::int64(5));
    // Kind 1 is accepted elsewhere, so the reserved byte is the one thing wrong here.
    auto reservedSet = header(0, 0, 1);
    reservedSet[7] = 1;
    const std::vector<std::uint8_t> junk{'j', 'u', 'n', 'k'};

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The over-long case supplies a header alone, so next() must refuse it at once instead of
    // waiting for the payload. The number case carries a well-formed value of the wrong type, and
    // the last case a valid dictionary whose header announces one descriptor that was not added.
    const std::vector<Case> cases{
        {"kind zero", header(0, 0, 0)},
        {"unknown kind", header(0, 0, 9)},
        {"reserved byte set", reservedSet},
        {"longer than the limit", header(static_cast<std::uint32_t>(limits.maxBytes + 1), 0, 1)},
        {"too many descriptors", header(0, static_cast<std::uint16_t>(limits.maxDescriptors + 1), 1)},
        {"refusal with a payload", framed(header(4, 0, 4), junk)},
        {"undecodable payload", framed(header(4, 0, 1), junk)},
        {"payload not a dictionary", framed(header(static_cast<std::uint32_t>(number.size()), 0, 1), number)},
        {"announced descriptor missing",
         framed(header(static_cast<std::uint32_t>(dictionary.size()), 1, 1), dictionary)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader per case keeps leftovers of one refused frame from causing the next
        // exception.
        FrameReader reader(limits);
        reader.addBytes(c.bytes);
        EXPECT_THROW(reader.next(), XPCWireError);
    }
}

TEST(FrameTests, RefusalIsAnEmptyFrame) {
    FrameReader reader;
    // Kind 4 with length 0 is complete as a bare header. Its message is null, whereas other kinds
    // must carry a dictionary.
    reader.addBytes(header(0, 0, 4, 0));
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, FrameKind::refusal);
    EXPECT_TRUE(frame->message.isNull());
}

TEST(FrameTests, DescriptorsNoFrameAsksForAreRefused) {
    FrameReader reader;
    std::vector<FileDescriptor> many;
    // No header has arrived to ask for descriptors, and the number is past twice the per-frame
    // limit: a limit of 10 would give 23.
    for (std::size_t i = 0; i < 2 * XPCWireLimits{}.maxDescriptors + 3; ++i) many.emplace_back(::dup(0));
    EXPECT_THROW(reader.addDescriptors(std::move(many)), XPCWireError);
}

TEST(FrameTests, OnlyDictionariesAreMessages) {
    // A message of the wrong type is the caller's mistake and gets a different exception from one
    // that exceeds the wire limits.
    EXPECT_THROW(makeOutgoingFrame(XPCObject::string("x"), FrameKind::message, 0), std::invalid_argument);
    XPCWireLimits tight;
    // The key "text" and its value "hello" alone take nine characters, so the sample cannot fit in
    // eight bytes.
    tight.maxBytes = 8;
    EXPECT_THROW(makeOutgoingFrame(sampleMessage(), FrameKind::message, 0, tight), XPCWireError);
}

using test::bytesInUse;
using test::kMallocStatistics;

// A large frame arrives in many reads: the room held for it is the frame's own size, not the next
// power of two, and none of it stays with the reader once the frame is taken.
TEST(FrameTests, LargeFrameTakesItsOwnSizeWhileArrivingAndNothingAfter) {
    struct Case {
        const char* name;
        bool lent;  // read in place from the caller's chunks, as a connection does
        std::size_t chunk;
    };
    XPCObject message = XPCObject::dictionary();
    // The blob is 5 MiB, well away from a power of two: a buffer grown by doubling would reach 8
    // MiB and break the upper bound on the peak.
    message.set("blob", XPCObject::data(std::vector<std::uint8_t>(5u << 20, 0x5a)));
    const OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::message, 0);
    for (const Case& c : {Case{"lent", true, 256 * 1024}, Case{"copied", false, 64 * 1024}}) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        // Taken after the message and its encoded frame exist, so their memory is part of the
        // baseline and not blamed on the reader.
        const std::size_t inUseBefore = bytesInUse();
        std::size_t peak = 0;
        std::size_t frames = 0;
        for (std::size_t at = 0; at < frame.bytes.size(); at += c.chunk) {
            // The caller's chunk changes between reads, as the reading thread's buffer does.
            std::vector<std::uint8_t> chunk(frame.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            frame.bytes.begin() +
                                                static_cast<std::ptrdiff_t>(std::min(at + c.chunk, frame.bytes.size())));
            if (c.lent) {
                reader.lendBytes(chunk);
            } else {
                reader.addBytes(chunk);
            }
            while (auto decoded = reader.next()) {
                // The decoded frame dies at the end of each pass, so its copy of the blob is gone
                // before memory is measured.
                EXPECT_EQ(decoded->message.get("blob")->dataValue().size(), 5u << 20);
                ++frames;
            }
            // What no frame took is the reader's own now; what frames took is free.
            reader.keepUnread();
            peak = std::max(peak, reader.heldBytes());
        }
        EXPECT_EQ(frames, 1u);
        // Before the last read the reader must hold all that came earlier, which is at least the
        // frame less one chunk.
        EXPECT_GE(peak, frame.bytes.size() - c.chunk);
        // Room is measured, not just bytes stored, so rounding the buffer up beyond the frame's
        // length would fail here.
        EXPECT_LE(peak, frame.bytes.size());
        // The reader's own count must drop to zero, and malloc's figures then cross-check it where
        // they exist. Their 1 MiB of slack allows for small leftovers but is far below the 5 MiB a
        // retained frame would show.
        EXPECT_EQ(reader.heldBytes(), 0u);
        // The frame's room is given up while the reader lives on, as an idle peer's does.
        if (kMallocStatistics)
            EXPECT_LT(bytesInUse(), inUseBefore + (1u << 20))
                << (bytesInUse() - inUseBefore) / 1024 << " KiB more in use than before the frame";
    }
}

}  // namespace
}  // namespace kestovar::xpc
