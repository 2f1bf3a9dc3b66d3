#pragma once
// A path pattern of the coalescing table: a regular expression that matches a
// path from its first character (the match need not reach the end), byte by
// byte, so a path that is no valid UTF-8 is matched too. Matching is bounded,
// so no path can make it run away.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/RegularExpression.h"

namespace kestovar {

class PathPattern {
  public:
    // Nothing when the pattern does not compile; `error` then says why.
    static std::optional<PathPattern> compile(const std::string& pattern, std::string* error = nullptr);

    // False on no match and on a match that would exceed the limits.
    bool matches(std::string_view path) const;
    const std::string& pattern() const { return expression_.pattern(); }

  private:
    explicit PathPattern(RegularExpression expression) : expression_(std::move(expression)) {}

    RegularExpression expression_;
};

}  // namespace kestovar
