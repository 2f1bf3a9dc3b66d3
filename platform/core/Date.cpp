#include "platform/core/Date.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace kestovar {

std::optional<std::tm> utcCalendarFields(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) return std::nullopt;
    const double whole = std::floor(secondsSince1970);
    // time_t is 64-bit; 2^63 is exact as a double and is the first value that does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (whole < -limit || whole >= limit) return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
    if (tm.tm_year > INT_MAX - 1900) return std::nullopt;
    return tm;
}

void PrintTo(const Date& date, std::ostream* out) {
    // The shortest text that reads back as the same double: dates a fraction of a millisecond apart differ.
    // Plain digits where they fit, the exponent form where they would not.
    char seconds[64];
    const double value = date.timeIntervalSinceReferenceDate();
    auto [end, error] = std::to_chars(seconds, seconds + sizeof seconds, value, std::chars_format::fixed);
    if (error != std::errc()) end = std::to_chars(seconds, seconds + sizeof seconds, value).ptr;
    *out << date.iso8601() << " (" << std::string_view(seconds, static_cast<std::size_t>(end - seconds))
         << " s since 2001-01-01)";
}

std::string Date::iso8601() const {
    if (!isFinite()) return "invalid date";
    const double unix = timeIntervalSince1970();
    double whole = std::floor(unix);
    int millis = static_cast<int>(std::lround((unix - whole) * 1000.0));
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    char buf[96];
    const auto tm = utcCalendarFields(whole);
    if (!tm) {
        std::snprintf(buf, sizeof buf, "out-of-range date (%g s since 2001-01-01T00:00:00Z)", seconds_);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, millis);
    return buf;
}

}  // namespace kestovar
