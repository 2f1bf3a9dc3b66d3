#pragma once
// What the frame coders keep between one encode or decode and the next: the
// objects they hand out (taking one allocates only while the pool grows) and
// one coder per thread.
#include <cstddef>
#include <memory>
#include <vector>

namespace kestovar {

template <class T>
class FramePool {
  public:
    T& take() {
        if (used_ == count_) [[unlikely]]
            grow();
        return *items_[used_++];
    }
    // Everything taken is free again; a pool that grew beyond `keep` gives the rest back.
    void reset(std::size_t keep = 256) {
        used_ = 0;
        if (count_ > keep) [[unlikely]] {
            items_.resize(keep);
            count_ = keep;
        }
    }

  private:
    [[gnu::noinline]] void grow() {
        items_.push_back(std::make_unique<T>());
        count_ = items_.size();
    }

    std::vector<std::unique_ptr<T>> items_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;  // items_.size(), read on every take
};

// A handle's shared pointer to an object the pool keeps (no ownership, no counting).
template <class Base, class T>
std::shared_ptr<Base> pooled(T& object) {
    return std::shared_ptr<Base>(std::shared_ptr<void>(), &object);
}

// Runs `use` with the calling thread's coder of type Coder, or with a fresh one while that one is
// busy (a value whose own coding codes another value).
template <class Coder, class Limits, class Use>
void withThreadCoder(const Limits& limits, Use&& use) {
    thread_local Coder coder;
    if (coder.busy()) {
        Coder other(limits);
        use(other);
        return;
    }
    coder.setLimits(limits);
    use(coder);
}

// Marks a coder busy for the length of one top-level call.
class BusyScope {
  public:
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& busy_;
};

}  // namespace kestovar
