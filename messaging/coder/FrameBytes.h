#pragma once
// A growable byte buffer for writing frames: appends write in place without
// first zeroing what they overwrite, and the capacity stays between frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kestovar {

// Copies `n` bytes: the short runs of names and values without a call (two overlapping moves),
// longer ones through memcpy. `n` may be 0 with null pointers.
inline void copyBytes(std::uint8_t* to, const void* from, std::size_t n) {
    const auto* src = static_cast<const std::uint8_t*>(from);
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
        // 1 to 3 bytes: the first, the middle and the last (some of them the same).
        if (n != 0) {
            to[0] = src[0];
            to[n / 2] = src[n / 2];
            to[n - 1] = src[n - 1];
        }
    } else {
        std::memcpy(to, src, n);
    }
}

class FrameBytes {
  public:
    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Empties the buffer and gives its memory back when it grew beyond `keep` bytes (after one
    // huge frame, so that a kept coder does not hold on to it).
    void clearKeeping(std::size_t keep) {
        size_ = 0;
        if (capacity_ > keep) {
            data_.reset();
            capacity_ = 0;
        }
    }
    std::size_t capacity() const { return capacity_; }
    void resize(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    // The size after bytes written through data(), within the capacity.
    void commit(std::size_t size) { size_ = size; }
    operator std::span<const std::uint8_t>() const { return {data_.get(), size_}; }

    // Room for `n` more bytes at the end; the caller fills them.
    std::uint8_t* extend(std::size_t n) {
        reserve(size_ + n);
        std::uint8_t* at = data_.get() + size_;
        size_ += n;
        return at;
    }
    void push(std::uint8_t b) { *extend(1) = b; }
    void append(const void* bytes, std::size_t n) {
        std::uint8_t* at = extend(n);
        copyBytes(at, bytes, n);
    }
    void assign(std::span<const std::uint8_t> bytes) {
        clear();
        append(bytes.data(), bytes.size());
    }
    // Puts `bytes` in place of the `n` bytes at `at`.
    void replace(std::size_t at, std::size_t n, std::span<const std::uint8_t> bytes) {
        const std::size_t tail = size_ - at - n;
        if (bytes.size() > n) reserve(size_ + bytes.size() - n);
        std::memmove(data_.get() + at + bytes.size(), data_.get() + at + n, tail);
        if (!bytes.empty()) std::memcpy(data_.get() + at, bytes.data(), bytes.size());
        size_ = at + bytes.size() + tail;
    }

  private:
    void reserve(std::size_t n) {
        if (n > capacity_) [[unlikely]]
            grow(n);
    }
    [[gnu::noinline]] void grow(std::size_t n) {
        std::size_t capacity = capacity_ ? capacity_ * 2 : 64;
        while (capacity < n) capacity *= 2;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Coders free buffers larger than this between values.
inline constexpr std::size_t kKeptBufferBytes = 1 << 20;

}  // namespace kestovar
