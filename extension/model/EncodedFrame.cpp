#include "extension/model/EncodedFrame.h"

namespace kestovar {

namespace {

// Enough for the frames of a few batches; larger buffers (a full snapshot's) go back to the heap.
constexpr std::size_t kSpares = 32;
constexpr std::size_t kLargestSpare = 16 * 1024;

// Set once this thread's spares are gone (the thread is ending): buffers are then freed.
thread_local bool sparesGone = false;

struct Spares {
    std::vector<std::vector<std::uint8_t>> buffers;
    ~Spares() { sparesGone = true; }
};
thread_local Spares spares;

}  // namespace

std::vector<std::uint8_t> EncodedFrame::buffer() {
    if (sparesGone || spares.buffers.empty()) return {};
    std::vector<std::uint8_t> bytes = std::move(spares.buffers.back());
    spares.buffers.pop_back();
    bytes.clear();
    return bytes;
}

void EncodedFrame::release() noexcept {
    if (bytes_.capacity() == 0 || bytes_.capacity() > kLargestSpare || sparesGone) return;
    auto& buffers = spares.buffers;
    if (buffers.size() >= kSpares) return;
    if (buffers.capacity() == 0) buffers.reserve(kSpares);
    buffers.push_back(std::move(bytes_));
}

std::size_t EncodedFrame::spareBuffers() { return sparesGone ? 0 : spares.buffers.size(); }

}  // namespace kestovar
