#pragma once
// The bytes of one message frame, in recycled memory (see RecyclingAllocator.h).
// Every new flow queues a few frames of a few hundred bytes that live until
// their batch is sent; each is encoded in the thread's frame encoder and copied
// once into a block that an earlier frame of its size gave back, without a heap
// allocation. A frame may be dropped on any thread: its block then serves that
// thread or, through the shared store, the one that encodes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "messaging/coder/XPCFrameEncoder.h"

namespace kestovar {

class EncodedFrame {
  public:
    EncodedFrame() = default;
    // A copy of `bytes`.
    explicit EncodedFrame(std::span<const std::uint8_t> bytes);
    explicit EncodedFrame(const std::vector<std::uint8_t>& bytes)
        : EncodedFrame(std::span<const std::uint8_t>(bytes)) {}
    EncodedFrame(const EncodedFrame& other) : EncodedFrame(std::span<const std::uint8_t>(other)) {}
    EncodedFrame(EncodedFrame&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    EncodedFrame& operator=(const EncodedFrame& other) {
        if (this != &other) *this = EncodedFrame(other);
        return *this;
    }
    EncodedFrame& operator=(EncodedFrame&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~EncodedFrame() { release(); }

    // The frame of `value`, made by the calling thread's frame encoder. Throws what the encoder throws.
    template <class T>
    static EncodedFrame of(const T& value) {
        EncodedFrame frame;
        XPCFrameEncoder::lendFrame(value, [&frame](std::span<const std::uint8_t> bytes) { frame = EncodedFrame(bytes); });
        return frame;
    }

    // An update of a kind the envelope writer takes is written straight into its block (no
    // encoder, no copy); any other the way above.
    static EncodedFrame of(const SerializedUpdate& update);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    operator std::span<const std::uint8_t>() const { return {data_, size_}; }

    // Free blocks of the sizes that frames take, held by this thread for reuse (for tests).
    static std::size_t spareBuffers();

  private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kestovar
