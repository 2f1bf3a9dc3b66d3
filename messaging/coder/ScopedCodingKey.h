#pragma once
// Holds one key on an encoder's or decoder's coding path for the length of one read or
// write, and takes it off again whether that succeeded or failed.
#include "platform/coding/Coding.h"

namespace kestovar {

template <class Coder>
class ScopedCodingKey {
  public:
    ScopedCodingKey(Coder& coder, CodingKey key) : coder_(coder) { coder_.pushKey(std::move(key)); }
    ~ScopedCodingKey() { coder_.popKey(); }
    ScopedCodingKey(const ScopedCodingKey&) = delete;
    ScopedCodingKey& operator=(const ScopedCodingKey&) = delete;

  private:
    Coder& coder_;
};

}  // namespace kestovar
