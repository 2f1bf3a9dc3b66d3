/*
 * Checks which activation period is in force at a given moment, and which event follows it,
 * without a store, a timer or the system clock. A table pairs lists of periods and a fixed instant
 * with the expected reading, and one helper compares them field by field using a Berlin calendar.
 * Periods are given in local wall-clock hours and expected results in UTC, so the offset has to be
 * applied when reading a row. The table starts with plain weeks, goes on to overlaps and periods
 * that cross midnight, and ends with the two clock changes of 2024. A second test covers the
 * mapping of stored type numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SchedulingTestSupport.h"
#include "app/scheduling/ScheduleReading.h"

namespace kestovar::testing {
namespace {

using scheduling::ActivationEvent;
using scheduling::ActivationType;

// A default-constructed value means that no period is in force and none is coming, which is why
// rows such as "no periods" give just {} here.
struct Expected {
    // Row of the period in force. It stays unset when the dates below describe a period that is
    // still to come.
    std::optional<std::int64_t> currentRow;
    // Has three states: unset when no period is in force, true inside a force-on period, and false
    // inside a force-off one. A period with an unknown type also gives false, so false alone does
    // not prove forcedOff.
    std::optional<bool> filterStatus;
    // Type of the period in force or, when there is none, of the one coming next. Rows with no
    // current row can therefore still expect forcedOn.
    ActivationType type = ActivationType::none;
    // Inside a period this is endOfPeriod even when the next event is really another period taking
    // over. Outside one it is startOfPeriod, or none when nothing matches.
    ActivationEvent event = ActivationEvent::none;
    // The start and end belong to one period, while next is the moment the reading changes. They
    // can differ: a 12:00 to 18:00 period in row 2, with a 14:00 to 16:00 one in row 1, ends at
    // 17:00 UTC but has its next event at 13:00 UTC.
    std::optional<Date> start, end, next;
};

struct Case {
    std::string name;
    // Order and row numbers both go from first to last in these lists. Where two periods overlap
    // on the same day, the first by row wins.
    std::vector<ActivationPeriod> periods;
    // An instant, not a local time, so its weekday depends on the calendar. 24 March 00:30 UTC is
    // already Sunday 01:30 in Berlin, where a Saturday period from 23:00 for three hours still
    // holds.
    Date now;
    Expected want;
};

// Berlin: UTC+1 until 31 March 2024 02:00, UTC+2 until 27 October 2024 03:00.
// Wednesday 20 March 2024, 13:00 local.

std::string show(const std::optional<Date>& date) { return date ? date->iso8601() : "none"; }

// Uses only EXPECT macros, so one wrong field does not hide the others and the remaining cases
// still run.
void check(const Case& c, const Calendar& calendar) {
    // All the cases share the assertions below, so the trace is what tells a failure message which
    // row of the table it came from.
    SCOPED_TRACE(c.name);
    const auto reading = scheduling::readSchedule(c.periods, c.now, calendar);
    const auto& r = reading.request;
    // The current period is reduced to its row number, since the table does not repeat the whole
    // period. An absent period becomes nullopt, so a missing and an unexpected one both fail.
    EXPECT_EQ(reading.current ? std::optional(reading.current->rowId) : std::nullopt, c.want.currentRow);
    // Compares the optionals themselves, so unset and false count as different results.
    EXPECT_EQ(r.filterStatus, c.want.filterStatus);
    EXPECT_EQ(r.scheduledPeriodType, c.want.type);
    EXPECT_EQ(r.nextActivationEvent, c.want.event);
    // Dates are compared as text, which makes a failure readable. A missing date becomes "none"
    // and so cannot equal a real one.
    EXPECT_EQ(show(r.activationStartDate), show(c.want.start));
    EXPECT_EQ(show(r.activationEndDate), show(c.want.end));
    // The event date is held both by the reading and by the request inside it. Checking both
    // against the same value keeps the two from drifting apart.
    EXPECT_EQ(show(reading.nextEventDate), show(c.want.next));
    EXPECT_EQ(show(r.nextEventDate), show(c.want.next));
    // Profiles are the store's business; the reading never names one.
    EXPECT_FALSE(r.profileName);
    EXPECT_FALSE(r.profileIdentifier);
}

// A period holds from its start up to but not including its end. At 13:00 a period from 10:00 for
// three hours is already over, while one starting at 13:00 is in force. When the only matching
// period is today's and it has ended, the next event is its start a week later, on 27 March.
TEST(ScheduleReading, WhichPeriodHoldsAndWhatComesNext) {
    // The zone is passed in explicitly, so the expected UTC times do not depend on the zone of the
    // machine running the tests.
    const auto berlin = Calendar::fixed("Europe/Berlin");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Wednesday is today in the row that uses this, so the weekday matches and only the NaN start
    // can rule the period out.
    auto nonFinite = period(1, wednesday, 0, 2);
    nonFinite.startTime = nan;
    // The start at 12:00 is finite and already past at 13:00. A check of the start alone would
    // take this period as in force, so the duration has to be tested too.
    auto endless = period(2, wednesday, 12, 0);
    endless.duration = inf;

    // In the clock-change rows both ends are read off the wall clock, so the real length varies.
    // In spring, 01:00 to 04:00 is 00:00 to 02:00 UTC, two hours; in autumn it is 23:00 to 03:00
    // UTC, four hours. A period from 02:15 to 02:45 in the repeated autumn hour holds twice, from
    // 00:15 to 00:45 UTC and from 01:15 to 01:45 UTC. In the skipped spring hour it does not
    // occur, and the next one is a week later.
    const std::vector<Case> cases = {
        {"no periods", {}, wednesday13, {}},
        {"force-on period holds now",
         {period(1, wednesday, 10, 4)},
         wednesday13,
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 9), utc(2024, 3, 20, 13),
          utc(2024, 3, 20, 13)}},
        {"force-off period holds now",
         {period(1, wednesday, 12, 1.5, forceOff)},
         wednesday13,
         {1, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11),
          utc(2024, 3, 20, 12, 30), utc(2024, 3, 20, 12, 30)}},
        {"at its exact end second a period is over, and the only one of today's weekday comes a week on",
         {period(1, wednesday, 10, 3)},
         wednesday13,
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 3, 27, 9),
          utc(2024, 3, 27, 12), utc(2024, 3, 27, 9)}},
        {"a period starting now is in force",
         {period(1, wednesday, 13, 1, forceOff)},
         wednesday13,
         {1, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 12), utc(2024, 3, 20, 13),
          utc(2024, 3, 20, 13)}},
        {"two periods of today hold now: the first by row wins until it ends",
         {period(1, wednesday, 12, 3, forceOff), period(2, wednesday, 11, 5, forceOn)},
         wednesday13,
         {1, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11), utc(2024, 3, 20, 14),
          utc(2024, 3, 20, 14)}},
        {"a later period today comes before an earlier one tomorrow",
         {period(1, thursday, 8, 1), period(2, wednesday, 18, 1, forceOff)},
         wednesday13,
         {std::nullopt, std::nullopt, ActivationType::forcedOff, ActivationEvent::startOfPeriod, utc(2024, 3, 20, 17),
          utc(2024, 3, 20, 18), utc(2024, 3, 20, 17)}},
        {"equal start times: the first by row is next",
         {period(1, friday, 8, 1, forceOff), period(2, friday, 8, 2, forceOn)},
         wednesday13,
         {std::nullopt, std::nullopt, ActivationType::forcedOff, ActivationEvent::startOfPeriod, utc(2024, 3, 22, 7),
          utc(2024, 3, 22, 8), utc(2024, 3, 22, 7)}},
        {"an unknown activation type is in force as neither on nor off",
         {period(1, wednesday, 12, 2, 2)},
         wednesday13,
         {1, false, ActivationType::none, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11), utc(2024, 3, 20, 13),
          utc(2024, 3, 20, 13)}},
        {"weekdays outside 1...7 never match", {period(1, 0, 12, 2), period(2, 8, 12, 2)}, wednesday13, {}},
        {"times that are not finite never match", {nonFinite, endless}, wednesday13, {}},
        {"a zero-length period at now is never in force: next week's",
         {period(1, wednesday, 13, 0)},
         wednesday13,
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 3, 27, 12),
          utc(2024, 3, 27, 12), utc(2024, 3, 27, 12)}},
        {"a period that runs past midnight is still in force the next day",
         {period(1, tuesday, 22, 16)},
         wednesday13,
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 19, 21), utc(2024, 3, 20, 13),
          utc(2024, 3, 20, 13)}},
        {"a period of Saturday night is in force early on Sunday",
         {period(1, saturday, 23, 3, forceOff)},
         utc(2024, 3, 24, 0, 30),
         {1, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 23, 22), utc(2024, 3, 24, 1),
          utc(2024, 3, 24, 1)}},
        {"a period of six days ago running a week is still in force",
         {period(1, thursday, 12, 7 * 24 - 1)},
         wednesday13,
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 14, 11), utc(2024, 3, 21, 10),
          utc(2024, 3, 21, 10)}},
        {"a period of lower row starting inside the current one takes over at its start",
         {period(1, wednesday, 14, 2, forceOff), period(2, wednesday, 12, 6, forceOn)},
         wednesday13,
         {2, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11), utc(2024, 3, 20, 17),
          utc(2024, 3, 20, 13)}},
        {"a period of higher row starting inside the current one does not",
         {period(1, wednesday, 12, 6, forceOn), period(2, wednesday, 14, 2, forceOff)},
         wednesday13,
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11), utc(2024, 3, 20, 17),
          utc(2024, 3, 20, 17)}},
        {"today's period outranks one carried over from yesterday",
         {period(1, tuesday, 23, 20, forceOn), period(2, wednesday, 12, 2, forceOff)},
         wednesday13,
         {2, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 11), utc(2024, 3, 20, 13),
          utc(2024, 3, 20, 13)}},
        {"a carried-over period gives way when today's begins",
         {period(1, tuesday, 23, 20, forceOn), period(2, wednesday, 12, 2, forceOff)},
         utc(2024, 3, 20, 10),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 19, 22), utc(2024, 3, 20, 18),
          utc(2024, 3, 20, 11)}},
        {"tomorrow's period takes over one running past midnight",
         {period(1, wednesday, 22, 6, forceOn), period(2, thursday, 1, 1, forceOff)},
         utc(2024, 3, 20, 22),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 20, 21), utc(2024, 3, 21, 3),
          utc(2024, 3, 21, 0)}},
        // Daylight saving: times are what the wall clock reads, as the week view draws them.
        {"spring: a period over the skipped hour holds from 01:00 to 04:00 on the wall, two hours",
         {period(1, sunday, 1, 3)},
         utc(2024, 3, 30, 22, 30),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 3, 31, 0),
          utc(2024, 3, 31, 2), utc(2024, 3, 31, 0)}},
        {"spring: in force after the jump, until 04:00 on the wall",
         {period(1, sunday, 1, 3)},
         utc(2024, 3, 31, 1, 30),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 31, 0), utc(2024, 3, 31, 2),
          utc(2024, 3, 31, 2)}},
        {"spring: Saturday night's period runs into the short day and ends at 04:00 on the wall",
         {period(1, saturday, 22, 6)},
         utc(2024, 3, 31, 1, 30),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 3, 30, 21), utc(2024, 3, 31, 2),
          utc(2024, 3, 31, 2)}},
        {"spring: a period starting in the skipped hour begins when the clock jumps",
         {period(1, sunday, 2.5, 1)},
         utc(2024, 3, 31, 0, 30),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 3, 31, 1),
          utc(2024, 3, 31, 1, 30), utc(2024, 3, 31, 1)}},
        {"spring: a period wholly in the skipped hour does not come that day",
         {period(1, sunday, 2.25, 0.5)},
         utc(2024, 3, 31, 0, 30),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 4, 7, 0, 15),
          utc(2024, 4, 7, 0, 45), utc(2024, 4, 7, 0, 15)}},
        {"spring: a period drawn 09:00 to 11:00 on the short day holds 09:00 to 11:00 on the wall",
         {period(1, sunday, 9, 2, forceOff)},
         utc(2024, 3, 31, 8),
         {1, false, ActivationType::forcedOff, ActivationEvent::endOfPeriod, utc(2024, 3, 31, 7), utc(2024, 3, 31, 9),
          utc(2024, 3, 31, 9)}},
        {"autumn: a period drawn 22:00 to 23:00 on the long day begins at 22:00 on the wall",
         {period(1, sunday, 22, 1)},
         utc(2024, 10, 27, 11),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 10, 27, 21),
          utc(2024, 10, 27, 22), utc(2024, 10, 27, 21)}},
        {"autumn: the next Sunday after the long day starts at its own midnight",
         {period(1, sunday, 1, 1)},
         utc(2024, 10, 27, 11),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 11, 3, 0),
          utc(2024, 11, 3, 1), utc(2024, 11, 3, 0)}},
        {"autumn: a period over the repeated hour holds from 01:00 to 04:00 on the wall, four hours",
         {period(1, sunday, 1, 3)},
         utc(2024, 10, 26, 22),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod,
          utc(2024, 10, 26, 23), utc(2024, 10, 27, 3), utc(2024, 10, 26, 23)}},
        {"autumn: a period in the repeated hour holds in the first pass",
         {period(1, sunday, 2.25, 0.5)},
         utc(2024, 10, 27, 0, 20),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 10, 27, 0, 15),
          utc(2024, 10, 27, 0, 45), utc(2024, 10, 27, 0, 45)}},
        {"autumn: between the passes the repeated one comes next, not next week's",
         {period(1, sunday, 2.25, 0.5)},
         utc(2024, 10, 27, 0, 50),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod,
          utc(2024, 10, 27, 1, 15), utc(2024, 10, 27, 1, 45), utc(2024, 10, 27, 1, 15)}},
        {"autumn: and it holds again in the second pass",
         {period(1, sunday, 2.25, 0.5)},
         utc(2024, 10, 27, 1, 20),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 10, 27, 1, 15),
          utc(2024, 10, 27, 1, 45), utc(2024, 10, 27, 1, 45)}},
        {"autumn: a period ending in the repeated hour is back in force when the clock is set back",
         {period(1, sunday, 1.5, 1)},
         utc(2024, 10, 27, 0, 40),
         {std::nullopt, std::nullopt, ActivationType::forcedOn, ActivationEvent::startOfPeriod, utc(2024, 10, 27, 1),
          utc(2024, 10, 27, 1, 30), utc(2024, 10, 27, 1)}},
        {"autumn: in the second pass it holds since the clock was set back",
         {period(1, sunday, 1.5, 1)},
         utc(2024, 10, 27, 1, 10),
         {1, true, ActivationType::forcedOn, ActivationEvent::endOfPeriod, utc(2024, 10, 27, 1),
          utc(2024, 10, 27, 1, 30), utc(2024, 10, 27, 1, 30)}},
    };
    // Each case carries its own periods and instant, so the order of the rows does not matter and
    // new ones can go anywhere in the table.
    for (const auto& c : cases) check(c, *berlin);
}

// Tests the mapping on its own. The table above shows its effect: a period stored with type 2 is
// in force, yet is reported with type none.
TEST(ScheduleReading, StoredActivationTypesMapOntoPeriodKinds) {
    EXPECT_EQ(scheduling::periodType(0), ActivationType::forcedOn);
    EXPECT_EQ(scheduling::periodType(1), ActivationType::forcedOff);
    // Values on both sides of the known pair, including a negative one, must fall back to none and
    // not be taken for the nearest known kind.
    for (int other : {-1, 2, 7}) {
        EXPECT_EQ(scheduling::periodType(other), ActivationType::none) << other;
    }
}

}  // namespace
}  // namespace kestovar::testing
