#include "platform/xpcconnection/FrameBatch.h"

#include <mutex>
#include <utility>

namespace kestovar::xpc {

namespace {

// Storage of batches handled, for the next ones: a few, none larger than one read's worth.
constexpr std::size_t kKeptStorages = 8;
constexpr std::size_t kKeptBytes = 512 * 1024;

struct Storage {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;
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
            bytes = std::move(p.kept.back().bytes);
            ends = std::move(p.kept.back().ends);
            p.kept.pop_back();
        }
    }
    bytes.reserve(expectedBytes);
}

FrameBatch::~FrameBatch() {
    if (bytes.capacity() == 0 || bytes.capacity() > kKeptBytes) return;
    bytes.clear();
    ends.clear();
    StoragePool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.kept.size() < kKeptStorages) p.kept.push_back(Storage{std::move(bytes), std::move(ends)});
}

}  // namespace kestovar::xpc
