/*
 * Turns a signed byte count into a short text by one of three routes: a worded zero, plain bytes
 * below 1000 in magnitude, or a value scaled by thousands and rounded for its unit. All routes
 * leave a count and a unit apart, and the include settings decide at the end which of them is
 * returned. countAndUnit relies on this by running the same conversion twice with different
 * settings.
 */
#include "shared/model/ByteCountFormatter.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>

namespace kestovar {
namespace {

constexpr std::array<const char*, 9> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

int fractionDigits(std::size_t unit) {
    return unit < 2 ? 0 : (unit == 2 ? 1 : 2);
}

std::string trimmed(std::string number) {
    // Without a decimal point the zeros are part of the value: "100" has to stay as it is. With
    // one, "1.50" becomes "1.5" and "2.00" becomes "2".
    if (number.find('.') == std::string::npos) return number;
    while (!number.empty() && number.back() == '0') number.pop_back();
    if (!number.empty() && number.back() == '.') number.pop_back();
    return number;
}

}  // namespace

std::string ByteCountFormatter::string(std::int64_t byteCount) const {
    std::string count;
    std::string unit;
    if (byteCount == 0 && allowsNonnumericFormatting) {
        count = "Zero";
        unit = "KB";
    } else if (byteCount > -1000 && byteCount < 1000) {
        // Plain bytes, as most new flows have: no scaling or rounding.
        count = std::to_string(byteCount);
        unit = byteCount == 1 || byteCount == -1 ? "byte" : "bytes";
    } else {
        const bool negative = byteCount < 0;
        // The conversion to double comes before the sign is dropped, because the smallest 64-bit
        // integer has no positive counterpart in its own type.
        const double magnitude = std::fabs(static_cast<double>(byteCount));
        std::size_t index = 0;
        double value = magnitude;
        while (index + 1 < units.size() && value >= 1000.0) {
            value /= 1000.0;
            ++index;
        }
        double scale = std::pow(10.0, fractionDigits(index));
        double rounded = std::round(value * scale) / scale;
        // Rounding can itself reach the next unit: 999999 bytes scale to 999.999 KB, which rounds
        // to 1000. The unrounded value is then divided once more and rounded with the digits of
        // the new unit, giving "1 MB" rather than "1000 KB".
        if (rounded >= 1000.0 && index + 1 < units.size()) {
            ++index;
            value /= 1000.0;
            scale = std::pow(10.0, fractionDigits(index));
            rounded = std::round(value * scale) / scale;
        }
        // Whole numbers (bytes and KB) need no floating-point formatting.
        const int digits = fractionDigits(index);
        count = negative ? "-" : "";
        if (digits == 0) count += fmt::format_int(static_cast<long long>(rounded)).str();
        else count += trimmed(fmt::format("{:.{}f}", rounded, digits));
        unit = units[index];
        if (index == 0 && magnitude == 1.0) unit = "byte";
    }
    if (includesCount && includesUnit) return count + " " + unit;
    if (includesCount) return count;
    if (includesUnit) return unit;
    return {};
}

std::pair<std::string, std::string> ByteCountFormatter::countAndUnit(std::int64_t byteCount) {
    const bool savedCount = includesCount;
    const bool savedUnit = includesUnit;
    // The settings are changed on the object itself for the two calls below, so no other thread
    // may use this formatter meanwhile. Both calls see the same allowsNonnumericFormatting, so a
    // zero comes apart as "Zero" and "KB" or as "0" and "bytes".
    includesUnit = false;
    includesCount = true;
    std::string number = string(byteCount);
    includesUnit = true;
    includesCount = false;
    std::string unit = string(byteCount);
    includesCount = savedCount;
    includesUnit = savedUnit;
    return {std::move(number), std::move(unit)};
}

}  // namespace kestovar
