#pragma once
// A path pattern of the coalescing table: a PCRE2 regular expression that
// matches a path from its first character (the match need not reach the
// end). Matching is bounded, so no path can make it run away.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

class PathPattern {
  public:
    // Nothing when the pattern does not compile; `error` then says why.
    static std::optional<PathPattern> compile(const std::string& pattern, std::string* error = nullptr);

    // False on no match and on a match that would exceed the limits.
    bool matches(std::string_view path) const;
    const std::string& pattern() const { return pattern_; }

  private:
    struct Code;
    PathPattern(std::string pattern, std::shared_ptr<const Code> code);

    std::string pattern_;
    std::shared_ptr<const Code> code_;
};

}  // namespace kestovar
