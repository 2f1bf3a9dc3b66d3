#pragma once
// A coding path kept without copying keys: the frame coders link one step per
// read or write on the stack of the operation doing it, and build the path as
// keys only when it is asked for (an error, or a value that reads its path).
#include <cstdint>

#include "messaging/coder/XPCCodingKey.h"
#include "platform/coding/Coding.h"

namespace kestovar {

// One step: a key of the caller's (alive during the operation) or an array index.
struct CodingPathLink {
    const CodingPathLink* parent = nullptr;
    const CodingKey* key = nullptr;  // nullptr: `index`
    std::int64_t index = 0;
};

class LazyCodingPath {
  public:
    // `base` (outermost keys, owned elsewhere) followed by the links ending at `tip`.
    void reset(const CodingPath* base, const CodingPathLink* tip) {
        base_ = base;
        tip_ = tip;
    }
    const CodingPath* base() const { return base_; }
    const CodingPathLink* tip() const { return tip_; }
    void setTip(const CodingPathLink* tip) { tip_ = tip; }

    const CodingPath& get() const {
        cache_.clear();
        if (base_) cache_ = *base_;
        const std::size_t from = cache_.size();
        for (const CodingPathLink* link = tip_; link; link = link->parent) {
            cache_.push_back(link->key ? *link->key : XPCCodingKey(link->index));
        }
        std::reverse(cache_.begin() + static_cast<std::ptrdiff_t>(from), cache_.end());
        return cache_;
    }

  private:
    const CodingPath* base_ = nullptr;
    const CodingPathLink* tip_ = nullptr;
    mutable CodingPath cache_;
};

// Extends a path by one key or index for the length of one operation.
class ScopedPathLink {
  public:
    ScopedPathLink(LazyCodingPath& path, const CodingKey& key) : path_(path), saved_(path.tip()) {
        link_.parent = saved_;
        link_.key = &key;
        path_.setTip(&link_);
    }
    ScopedPathLink(LazyCodingPath& path, std::int64_t index) : path_(path), saved_(path.tip()) {
        link_.parent = saved_;
        link_.index = index;
        path_.setTip(&link_);
    }
    ~ScopedPathLink() { path_.setTip(saved_); }
    ScopedPathLink(const ScopedPathLink&) = delete;
    ScopedPathLink& operator=(const ScopedPathLink&) = delete;

  private:
    LazyCodingPath& path_;
    const CodingPathLink* saved_;
    CodingPathLink link_;
};

}  // namespace kestovar
