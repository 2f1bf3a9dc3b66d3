#pragma once
// Message frames of one read, handed to a connection's queue undecoded:
// payloads end to end. A streaming peer makes one batch per read, so their
// storage is kept for the next batches rather than allocated (and its pages
// touched) afresh each time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestovar::xpc {

struct FrameBatch {
    // `bytes` has room for `expectedBytes` of payloads.
    explicit FrameBatch(std::size_t expectedBytes = 0);
    ~FrameBatch();
    FrameBatch(const FrameBatch&) = delete;
    FrameBatch& operator=(const FrameBatch&) = delete;

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;  // where each frame's payload ends in `bytes`
    std::size_t wireBytes = 0;        // with their headers, as received

    bool empty() const { return ends.empty(); }
    std::size_t count() const { return ends.size(); }
    std::span<const std::uint8_t> frame(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return {bytes.data() + begin, ends[i] - begin};
    }
    void add(std::span<const std::uint8_t> payload, std::size_t wireSize) {
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        ends.push_back(static_cast<std::uint32_t>(bytes.size()));
        wireBytes += wireSize;
    }
};

}  // namespace kestovar::xpc
