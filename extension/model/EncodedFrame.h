#pragma once
// The bytes of one message frame, in a buffer that goes back to its thread's
// spare buffers when the frame is dropped. Every new flow queues a few frames
// of a few hundred bytes that live until their batch is sent; they are encoded
// straight into buffers kept from earlier frames, without a heap allocation or
// a copy. A frame may be dropped on any thread (its buffer then stays there).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestovar {

class EncodedFrame {
  public:
    EncodedFrame() = default;
    explicit EncodedFrame(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    EncodedFrame(const EncodedFrame&) = default;
    EncodedFrame(EncodedFrame&&) noexcept = default;
    EncodedFrame& operator=(const EncodedFrame& other) {
        bytes_ = other.bytes_;
        return *this;
    }
    EncodedFrame& operator=(EncodedFrame&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~EncodedFrame() { release(); }

    // An empty buffer for the next frame: a spare one of this thread, else a new one.
    static std::vector<std::uint8_t> buffer();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }
    operator std::span<const std::uint8_t>() const { return bytes_; }

    // Spare buffers this thread holds (for tests).
    static std::size_t spareBuffers();

  private:
    void release() noexcept;

    std::vector<std::uint8_t> bytes_;
};

}  // namespace kestovar
