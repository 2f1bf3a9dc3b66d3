#include "app/scheduling/ScheduleReading.h"

#include <algorithm>
#include <cmath>

#include "app/scheduling/WallClockLine.h"
#include "shared/util/Grouped.h"

namespace kestovar::scheduling {
namespace {

constexpr double secondsPerDay = 86400;

bool takesPart(const ActivationPeriod& period) {
    return std::isfinite(period.startTime) && std::isfinite(period.duration) && period.dayOfWeek >= 1 &&
           period.dayOfWeek <= 7;
}

// A day of the wall clock: its number since 1 January 1970 (a Thursday) and
// its weekday. Its midnight on the wall reads number × 86400, whatever the
// clocks do that day.
struct WallDay {
    long long number = 0;
    int weekday = 0;
    double midnight() const { return static_cast<double>(number) * secondsPerDay; }
};

WallDay wallDay(long long number) {
    const long long fromThursday = ((number % 7) + 7 + 4) % 7;
    return WallDay{number, static_cast<int>(fromThursday) + 1};
}

using Group = std::vector<ActivationPeriod>;
using Groups = std::unordered_map<int, Group>;

const Group& groupOf(const Groups& groups, int weekday) {
    static const Group none;
    const auto it = groups.find(weekday);
    return it == groups.end() ? none : it->second;
}

// What the schedule says at one wall-clock reading, in readings: the period
// concerned (in force, or the next one), the span it covers on the wall, and
// the reading at which the answer changes next.
struct WallAnswer {
    std::optional<ActivationPeriod> period;
    bool inForce = false;
    long long day = 0;
    double start = 0, end = 0;
    double changesAt = 0;

    bool sameAs(const WallAnswer& other) const {
        const auto row = [](const WallAnswer& a) { return a.period ? std::optional(a.period->rowId) : std::nullopt; };
        return row(*this) == row(other) && inForce == other.inForce && day == other.day && start == other.start &&
               end == other.end && changesAt == other.changesAt;
    }
};

WallAnswer periodOn(const ActivationPeriod& period, const WallDay& day, bool inForce) {
    WallAnswer answer;
    answer.period = period;
    answer.inForce = inForce;
    answer.day = day.number;
    answer.start = day.midnight() + period.startTime;
    answer.end = answer.start + period.duration;
    return answer;
}

// The first reading in (wall, until) at which a period that outranks the one
// in force (of a later day, or earlier in its own day's order) begins; `until`
// when there is none.
double firstTakeover(const Groups& groups, const WallAnswer& current, double wall, double until) {
    for (long long number = current.day; number <= current.day + maxDaysCarriedOver + 1; ++number) {
        const WallDay day = wallDay(number);
        if (day.midnight() >= until) break;
        for (const auto& period : groupOf(groups, day.weekday)) {
            if (number == current.day && period.rowId == current.period->rowId) break;  // the rest rank lower
            if (!(period.duration > 0)) continue;
            const double start = day.midnight() + period.startTime;
            if (start > wall && start < until) until = start;
        }
    }
    return until;
}

// The answer at one reading. Overlaps: the most recent day's period wins,
// then the first of its day in the given order.
WallAnswer answerAt(const Groups& groups, double wall) {
    const long long today = static_cast<long long>(std::floor(wall / secondsPerDay));
    for (int back = 0; back <= maxDaysCarriedOver; ++back) {
        const WallDay day = wallDay(today - back);
        const double t = wall - day.midnight();
        for (const auto& period : groupOf(groups, day.weekday)) {
            if (!(period.startTime <= t && t < period.startTime + period.duration)) continue;
            WallAnswer answer = periodOn(period, day, true);
            // A period seen from further back than a week is no longer looked at.
            const double unseen = wallDay(day.number + maxDaysCarriedOver + 1).midnight();
            answer.changesAt = firstTakeover(groups, answer, wall, std::min(answer.end, unseen));
            return answer;
        }
    }

    const WallDay todays = wallDay(today);
    const double t = wall - todays.midnight();
    for (int k = 0; k <= 7; ++k) {
        Group group = groupOf(groups, (todays.weekday + k - 1) % 7 + 1);
        std::stable_sort(group.begin(), group.end(),
                         [](const ActivationPeriod& a, const ActivationPeriod& b) { return a.startTime < b.startTime; });
        const auto candidate = k == 0 ? std::find_if(group.begin(), group.end(),
                                                     [t](const ActivationPeriod& p) { return p.startTime >= t; })
                                      : group.begin();
        if (candidate == group.end()) continue;
        // Today only when it is still ahead; otherwise a week on for today's weekday.
        const long long number = k == 0 && !(candidate->startTime > t) ? today + 7 : today + k;
        WallAnswer answer = periodOn(*candidate, wallDay(number), false);
        answer.changesAt = answer.start;
        return answer;
    }
    return {};
}

// The first moment after `now` at which the answer changes: where the reading
// reaches the answer's next change, or an offset change after which the
// schedule reads differently (the repeated hour may bring back a period that
// was over). `changed` receives the answer there when it is an offset change.
Date nextChange(const Groups& groups, const WallAnswer& answer, Date now, const WallClockLine& line,
                std::optional<WallAnswer>* changed = nullptr) {
    Date from = now;
    for (;;) {
        const Date reached = line.firstReaching(answer.changesAt, from);
        const auto change = line.nextChange(from, reached);
        if (!change) return reached;
        const WallAnswer there = answerAt(groups, line.reading(*change));
        if (!there.sameAs(answer)) {
            if (changed) *changed = there;
            return *change;
        }
        from = *change;
    }
}

// Outside every period: the one that comes first in time. Set back, the
// clock may repeat a period's readings before the next one on the wall
// comes, and that one is announced instead; set forward, it may skip a whole
// period, which is passed over.
struct Upcoming {
    WallAnswer answer;
    Date start;
};

Upcoming upcoming(const Groups& groups, WallAnswer answer, Date now, const WallClockLine& line) {
    Date from = now;
    for (int step = 0; step < 16; ++step) {
        std::optional<WallAnswer> changed;
        const Date at = nextChange(groups, answer, from, line, &changed);
        if (changed) {
            if (changed->inForce || !changed->period) return Upcoming{*changed, at};
            answer = *changed;
            from = at;
            continue;
        }
        // Set forward over the whole period: it does not come this time.
        const double wall = line.reading(at);
        if (!(wall > answer.start && wall >= answer.end)) return Upcoming{answer, at};
        answer = answerAt(groups, wall);
        from = at;
        if (answer.inForce || !answer.period) return Upcoming{answer, at};
    }
    return Upcoming{answer, line.firstReaching(answer.start, from)};
}

void describePeriod(SchedulerRequest& request, const ActivationPeriod& period, Date start, Date end) {
    request.scheduledPeriodType = periodType(period.activationType);
    request.activationStartDate = start;
    request.activationEndDate = end;
}

}  // namespace

ActivationType periodType(int storedActivationType) {
    const auto type = ActivationPeriod::activationTypeFromRaw(storedActivationType);
    if (!type) return ActivationType::none;
    return *type == ActivationPeriod::ActivationType::forceOn ? ActivationType::forcedOn : ActivationType::forcedOff;
}

ScheduleReading readSchedule(const std::vector<ActivationPeriod>& periods, Date now, const Calendar& calendar) {
    std::vector<ActivationPeriod> usable;
    std::copy_if(periods.begin(), periods.end(), std::back_inserter(usable), takesPart);
    const Groups groups = grouped(usable, [](const ActivationPeriod& p) { return p.dayOfWeek; });

    // Periods reach back up to a week and the next one lies up to a week and
    // a period's length ahead: the clock changes of that stretch are enough.
    const double margin = (2 * maxDaysCarriedOver + 3) * secondsPerDay;
    const WallClockLine line(calendar, now - margin, now + margin);
    const WallAnswer answer = answerAt(groups, line.reading(now));

    ScheduleReading reading;
    if (!answer.period) return reading;
    SchedulerRequest& request = reading.request;
    if (answer.inForce) {
        describePeriod(request, *answer.period, line.heldSince(answer.start, answer.end, now),
                       line.firstOutside(answer.start, answer.end, now));
        request.filterStatus =
            answer.period->activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOn);
        request.nextActivationEvent = ActivationEvent::endOfPeriod;
        reading.current = answer.period;
        reading.nextEventDate = nextChange(groups, answer, now, line);
    } else {
        Upcoming next = upcoming(groups, answer, now, line);
        if (!next.answer.period) return reading;
        // A period reaching back before its own day's midnight may be found
        // after its start: it keeps that start, already past.
        const double wallNow = line.reading(now);
        if (next.start == now && next.answer.start < wallNow)
            next.start = now - (wallNow - next.answer.start);
        const Date end = line.firstOutside(next.answer.start, next.answer.end, next.start);
        describePeriod(request, *next.answer.period, next.start, std::max(next.start, end));
        request.nextActivationEvent = ActivationEvent::startOfPeriod;
        reading.nextEventDate = next.start;
    }
    request.nextEventDate = reading.nextEventDate;
    return reading;
}

}  // namespace kestovar::scheduling
