#pragma once
// One object in recycled memory with a single owner, like std::unique_ptr: for
// the seldom parts of a flow (a host name, a URL), which every decoded flow
// update may make and its receiver soon drops. Eight bytes where the part is
// absent, which is what most flows keep.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "shared/model/RecyclingAllocator.h"

namespace kestovar {

template <class T>
class RecycledPtr {
    using Stored = std::remove_const_t<T>;
    static_assert(alignof(Stored) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not recycled");

  public:
    RecycledPtr() = default;
    RecycledPtr(RecycledPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    RecycledPtr& operator=(RecycledPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    RecycledPtr(const RecycledPtr&) = delete;
    RecycledPtr& operator=(const RecycledPtr&) = delete;
    ~RecycledPtr() { reset(); }

    template <class... Args>
    static RecycledPtr make(Args&&... args) {
        void* block = block_recycling::take(sizeof(Stored));
        try {
            return RecycledPtr(::new (block) Stored(std::forward<Args>(args)...));
        } catch (...) {
            block_recycling::give(block, sizeof(Stored));
            throw;
        }
    }

    void reset() noexcept {
        if (Stored* object = std::exchange(object_, nullptr)) {
            object->~Stored();
            block_recycling::give(object, sizeof(Stored));
        }
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    explicit RecycledPtr(Stored* object) : object_(object) {}

    Stored* object_ = nullptr;
};

}  // namespace kestovar
