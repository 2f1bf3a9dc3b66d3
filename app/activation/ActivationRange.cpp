#include "app/activation/ActivationRange.h"

#include <charconv>
#include <cmath>

namespace kestovar {

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Plain digits between 1e-4 and 2^53, where every whole number is exact;
    // an exponent outside, so that tiny or huge values stay short.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string ActivationRange::description() const {
    return std::to_string(day) + ": " + shortestDecimal(startTime) + " -> " + shortestDecimal(endTime);
}

}  // namespace kestovar
