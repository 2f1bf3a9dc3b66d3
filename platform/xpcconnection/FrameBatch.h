#pragma once
// Message frames of one read, handed to a connection's queue checked and
// indexed but undecoded: payloads end to end, their objects end to end. A streaming peer makes one batch per read, so their
// storage is kept for the next batches rather than allocated (and its pages
// touched) afresh each time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar::xpc {

struct FrameBatch {
    // `bytes` has room for `expectedBytes` of payloads.
    explicit FrameBatch(std::size_t expectedBytes = 0);
    ~FrameBatch();
    FrameBatch(const FrameBatch&) = delete;
    FrameBatch& operator=(const FrameBatch&) = delete;

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;       // where each frame's payload ends in `bytes`
    std::vector<XPCFrameNode> nodes;       // each frame's objects, as its index lists them
    std::vector<std::uint32_t> nodeEnds;   // where each frame's objects end in `nodes`
    std::size_t wireBytes = 0;             // with their headers, as received

    // What the batch holds in memory: payloads, their objects, and where each ends.
    std::size_t memoryBytes() const {
        return bytes.capacity() + nodes.capacity() * sizeof(XPCFrameNode) +
               (ends.capacity() + nodeEnds.capacity()) * sizeof(std::uint32_t);
    }
    bool empty() const { return ends.empty(); }
    std::size_t count() const { return ends.size(); }
    XPCIndexedFrame frame(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        const std::size_t firstNode = i == 0 ? 0 : nodeEnds[i - 1];
        return {{bytes.data() + begin, ends[i] - begin}, {nodes.data() + firstNode, nodeEnds[i] - firstNode}};
    }
    // Checks a message's payload with `index` (XPCWireError for a malformed frame or one that is
    // not a dictionary), its objects listed straight into `nodes`, and adds it. A refused payload
    // leaves the batch as it was.
    void addMessage(XPCFrameIndex& index, std::span<const std::uint8_t> payload, std::size_t wireSize,
                    const XPCWireLimits& limits);
    // Takes the last message added out again (its frame was `wireSize` bytes on the wire).
    void removeLast(std::size_t wireSize);
};

}  // namespace kestovar::xpc
