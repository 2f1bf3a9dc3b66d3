/*
 * Wraps a regular expression so that an object exists only once its pattern has compiled.
 */
#include "shared/apps/PathPattern.h"

namespace kestovar {

std::optional<PathPattern> PathPattern::compile(const std::string& pattern, std::string* error) {
    // Anchored at the start only: "/usr/bin" matches /usr/bin/env but not /opt/usr/bin.
    auto expression = RegularExpression::compile(pattern, RegularExpression::Anchoring::atStart,
                                                 RegularExpression::Encoding::bytes, error);
    if (!expression) return std::nullopt;
    return PathPattern(std::move(*expression));
}

bool PathPattern::matches(std::string_view path) const { return expression_.matches(path); }

}  // namespace kestovar
