#pragma once
// A value's encode or decode operation used the coder against its rules (asked for a
// second single-value container, for an unkeyed container after a keyed one, ...).
// It is a programming error: it passes through the coder unchanged, never turned
// into an EncodingError.
#include <stdexcept>

namespace kestovar {

class CodingUsageError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

}  // namespace kestovar
