#include "platform/xpcconnection/FrameBatch.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kestovar::xpc {

namespace {

// Storage of batches handled, for the next ones: a few, none larger than one read's worth (an
// envelope's index takes about as much as its payload).
constexpr std::size_t kKeptStorages = 8;
constexpr std::size_t kKeptBytes = 512 * 1024;

struct Storage {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;
    std::vector<XPCFrameNode> nodes;
    std::vector<std::uint32_t> nodeEnds;
};

struct StoragePool {
    std::mutex mutex;
    std::vector<Storage> kept;
};

StoragePool& pool() {
    // Never destroyed: batches may end in static destructors of other objects.
    static StoragePool* p = new StoragePool();
    return *p;
}

}  // namespace

FrameBatch::FrameBatch(std::size_t expectedBytes) {
    {
        StoragePool& p = pool();
        std::lock_guard lock(p.mutex);
        if (!p.kept.empty()) {
            Storage& kept = p.kept.back();
            bytes = std::move(kept.bytes);
            ends = std::move(kept.ends);
            nodes = std::move(kept.nodes);
            nodeEnds = std::move(kept.nodeEnds);
            p.kept.pop_back();
        }
    }
    bytes.reserve(expectedBytes);
}

FrameBatch::~FrameBatch() {
    if (bytes.capacity() == 0 || bytes.capacity() > kKeptBytes || nodes.capacity() * sizeof(XPCFrameNode) > kKeptBytes)
        return;
    bytes.clear();
    ends.clear();
    nodes.clear();
    nodeEnds.clear();
    StoragePool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.kept.size() < kKeptStorages)
        p.kept.push_back(Storage{std::move(bytes), std::move(ends), std::move(nodes), std::move(nodeEnds)});
}

void FrameBatch::addMessage(XPCFrameIndex& index, std::span<const std::uint8_t> payload, std::size_t wireSize,
                            const XPCWireLimits& limits) {
    const std::span<const XPCFrameNode> listed = index.append(nodes, payload, {}, limits);
    if (listed.front().type != XPCType::dictionary) {
        nodes.resize(nodes.size() - listed.size());
        throw XPCWireError("message is not a dictionary");
    }
    // Node offsets count from the payload's start: the same in its copy.
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    nodeEnds.push_back(static_cast<std::uint32_t>(nodes.size()));
    wireBytes += wireSize;
}

void FrameBatch::removeLast(std::size_t wireSize) {
    if (ends.empty()) return;
    ends.pop_back();
    nodeEnds.pop_back();
    bytes.resize(ends.empty() ? 0 : ends.back());
    nodes.resize(nodeEnds.empty() ? 0 : nodeEnds.back());
    wireBytes -= std::min(wireSize, wireBytes);
}

}  // namespace kestovar::xpc
