#pragma once
// A point in time as the rest of the system speaks of it: double seconds since
// 2001-01-01 00:00:00 UTC (the reference date). Unix time is 978307200 s ahead.
#include <chrono>
#include <cmath>
#include <compare>
#include <ctime>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>

namespace kestovar {

class Date {
public:
    static constexpr double unixOffset = 978307200.0;

    constexpr Date() = default;
    static constexpr Date sinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date sinceUnixEpoch(double seconds) { return Date(seconds - unixOffset); }
    static Date fromSystemTime(std::chrono::system_clock::time_point tp) {
        return sinceUnixEpoch(std::chrono::duration<double>(tp.time_since_epoch()).count());
    }
    // The platform's distant past and future: year 1 and year 4001.
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + unixOffset; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }
    bool isFinite() const { return std::isfinite(seconds_); }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr Date operator+(double s) const { return Date(seconds_ + s); }
    constexpr Date operator-(double s) const { return Date(seconds_ - s); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }

    // ISO 8601 in UTC with milliseconds, "2001-01-01T00:00:00.000Z"; for logs and
    // descriptions. Any value has a text: "invalid date" when not finite,
    // "out-of-range date (<seconds> s since 2001-01-01T00:00:00Z)" beyond the calendar.
    std::string iso8601() const;

private:
    constexpr explicit Date(double s) : seconds_(s) {}
    double seconds_ = 0;
};

// How tests print a date (GoogleTest finds it): its ISO text and its exact
// seconds, "2001-01-01T00:00:00.000Z (0 s since 2001-01-01)".
void PrintTo(const Date& date, std::ostream* out);

// The UTC calendar fields of a whole number of seconds since 1970 (fractions are
// dropped toward the past). Absent when the value is not finite or lies beyond
// what the calendar holds; otherwise tm_year + 1900 fits an int.
std::optional<std::tm> utcCalendarFields(double secondsSince1970);

}  // namespace kestovar
