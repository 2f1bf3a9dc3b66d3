#include "extension/model/EncodedFrame.h"

#include <cstring>

#include "messaging/coder/EnvelopeFrameWriter.h"
#include "shared/model/RecyclingAllocator.h"

namespace kestovar {

EncodedFrame::EncodedFrame(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    data_ = static_cast<std::uint8_t*>(block_recycling::take(bytes.size()));
    size_ = bytes.size();
    std::memcpy(data_, bytes.data(), size_);
}

EncodedFrame EncodedFrame::of(const SerializedUpdate& update) {
    // The limits the thread's encoder writes to when none are given.
    static const XPCWireLimits limits{};
    // One a thread, made before the thread runs: a frame readies it afresh (six a new flow).
    constinit thread_local EnvelopeFrameWriter writer;
    if (!writer.plan(update, limits)) return of<SerializedUpdate>(update);
    EncodedFrame frame;
    frame.data_ = static_cast<std::uint8_t*>(block_recycling::take(writer.size()));
    frame.size_ = writer.size();
    writer.write(frame.data_);
    return frame;
}

void EncodedFrame::release() noexcept {
    if (!data_) return;
    block_recycling::give(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

std::size_t EncodedFrame::spareBuffers() {
    std::size_t held = 0;
    for (std::size_t index = 0; index < block_recycling::kSizes; ++index)
        held += block_recycling::heldByThisThread(block_recycling::blockSize(index));
    return held;
}

}  // namespace kestovar
