/*
 * Adds up, codes and prints traffic counters. StatisticsStruct holds the numbers, and Statistics
 * and StatisticsDelta wrap it and pass their coding and text on to it. Increments are merged with
 * +=, which limits the sums instead of letting them overflow. Times are seconds since the 2001
 * reference date throughout and are shifted to Unix time only to print a calendar date.
 */
#include "shared/model/Statistics.h"

#include <fmt/format.h>

#include <limits>

#include "platform/core/Date.h"
#include "platform/dispatch/Clock.h"
#include "shared/model/FrameEntries.h"
#include "shared/model/ByteCountFormatter.h"
#include "shared/util/HashCombine.h"

namespace kestovar {
namespace {

// The system's default date text: "2001-01-01 00:00:00 +0000" (UTC); the bare
// number for a time that is not finite or beyond the calendar.
std::string defaultDateText(double secondsSinceReference) {
    const auto tm = utcCalendarFields(secondsSinceReference + Date::unixOffset);
    if (!tm) return fmt::format("{}", secondsSinceReference);
    // The calendar fields count years from 1900 and months from 0, so 101 and 0 print as 2001-01.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", tm->tm_year + 1900, tm->tm_mon + 1,
                       tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

// Counters come from the other program: a sum beyond 64 bits stays at the limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which
    // limit was passed: the maximum plus 1 stays at the maximum, the minimum plus -1 at the
    // minimum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::size_t StatisticsStruct::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::hash<std::int64_t>{}(input));
    hashCombine(seed, std::hash<std::int64_t>{}(output));
    hashCombine(seed, std::hash<std::int64_t>{}(inputFiltered));
    hashCombine(seed, std::hash<std::int64_t>{}(outputFiltered));
    // -0.0 == 0 holds, so both zeros are hashed as 0.0, in line with ==.
    hashCombine(seed, std::hash<double>{}(lastActivity == 0 ? 0.0 : lastActivity));
    return seed;
}

std::string StatisticsStruct::description() const {
    return fmt::format("input:{} output:{} inputFiltered:{} outputFiltered:{} lastAct:{}", input, output,
                       inputFiltered, outputFiltered, defaultDateText(lastActivity));
}

void StatisticsStruct::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

// The order matters to the direct read in decode, which expects the entries as they are laid out
// here.
void StatisticsStruct::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(input, "input");
    c.encode(output, "output");
    c.encode(inputFiltered, "inputFiltered");
    c.encode(outputFiltered, "outputFiltered");
    c.encode(lastActivity, "lastActivity");
}

StatisticsStruct StatisticsStruct::decode(Decoder& decoder) {
    // Counters in a checked frame, in the layout encodeEntries writes: read straight from there.
    if (const XPCFrameValue* frame = frameValueOf(decoder)) {
        // An unrecognised layout gives nothing here, and the counters are then read by key below.
        if (const auto counters = readStatisticsFrameEntries(*frame)) return *counters;
    }
    auto c = decoder.container();
    StatisticsStruct s;
    s.input = c.decode<std::int64_t>("input");
    s.output = c.decode<std::int64_t>("output");
    s.inputFiltered = c.decode<std::int64_t>("inputFiltered");
    s.outputFiltered = c.decode<std::int64_t>("outputFiltered");
    s.lastActivity = c.decode<double>("lastActivity");
    return s;
}

std::string statisticsDescription(const StatisticsStruct& s) {
    ByteCountFormatter formatter;
    // Keeps a zero count in digits, as in "0 bytes".
    formatter.allowsNonnumericFormatting = false;
    // Same reference date as lastActivity, so the difference is plain seconds: 103.41 now and 100
    // then print as 3.41s ago. A time ahead of the clock prints as negative.
    const double now = Clock::current()->now().timeIntervalSinceReferenceDate();
    return fmt::format("{}/{} {}/{} lastAct:{:.2f}s ago", formatter.string(s.input),
                       formatter.string(s.output), formatter.string(s.inputFiltered),
                       formatter.string(s.outputFiltered), now - s.lastActivity);
}

StatisticsDelta& operator+=(StatisticsDelta& accumulated, const StatisticsDelta& other) {
    StatisticsStruct& a = accumulated.value;
    const StatisticsStruct& b = other.value;
    // Each counter is limited on its own, so one at its limit does not stop the others from
    // growing.
    a.input = saturatingAdd(a.input, b.input);
    a.output = saturatingAdd(a.output, b.output);
    a.inputFiltered = saturatingAdd(a.inputFiltered, b.inputFiltered);
    a.outputFiltered = saturatingAdd(a.outputFiltered, b.outputFiltered);
    // Reports may be merged in either order, since the later time wins. If b's time is NaN the
    // comparison fails and a's time stays.
    a.lastActivity = a.lastActivity <= b.lastActivity ? b.lastActivity : a.lastActivity;
    return accumulated;
}

}  // namespace kestovar
