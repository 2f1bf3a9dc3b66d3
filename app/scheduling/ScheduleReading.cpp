#include "app/scheduling/ScheduleReading.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "shared/util/Grouped.h"

namespace kestovar::scheduling {
namespace {

bool takesPart(const ActivationPeriod& period) {
    return std::isfinite(period.startTime) && std::isfinite(period.duration) && period.dayOfWeek >= 1 &&
           period.dayOfWeek <= 7;
}

struct Day {
    Date start;
    int weekday = 0;
};

// Days around today by offset (0 today, -1 yesterday, 1 tomorrow), each
// computed once. A day the zone skipped is stepped over, so offsets count
// days that exist.
class Days {
public:
    Days(const Calendar& calendar, Date now) : calendar_(calendar) {
        days_[0] = Day{calendar.startOfDay(now), calendar.components(now).weekday};
    }

    const Day& at(int offset) {
        if (auto it = days_.find(offset); it != days_.end()) return it->second;
        const Day& neighbour = at(offset < 0 ? offset + 1 : offset - 1);
        const Date start = offset < 0 ? calendar_.startOfDay(neighbour.start - 1) : calendar_.startOfTomorrow(neighbour.start);
        return days_[offset] = Day{start, calendar_.components(start).weekday};
    }

private:
    const Calendar& calendar_;
    std::map<int, Day> days_;
};

using Group = std::vector<ActivationPeriod>;

const Group& groupOf(const std::unordered_map<int, Group>& groups, int weekday) {
    static const Group none;
    const auto it = groups.find(weekday);
    return it == groups.end() ? none : it->second;
}

struct Found {
    ActivationPeriod period;
    int dayOffset = 0;
    Date dayStart;
};

// The period in force at `now`: today's first, then those carried over from
// the days before, each day's in the given order.
std::optional<Found> currentPeriod(const std::unordered_map<int, Group>& groups, Date now, Days& days) {
    for (int back = 0; back <= maxDaysCarriedOver; ++back) {
        const Day& day = days.at(-back);
        const double t = now - day.start;
        for (const auto& period : groupOf(groups, day.weekday)) {
            if (period.startTime <= t && t < period.startTime + period.duration) return Found{period, -back, day.start};
        }
    }
    return std::nullopt;
}

// The first moment in (now, until) at which a period that outranks `found`
// begins; `until` when there is none. Only a day's own periods are looked at
// from that day's start on, as currentPeriod() does.
Date firstTakeover(const std::unordered_map<int, Group>& groups, const Found& found, Date now, Date until, Days& days) {
    for (int offset = found.dayOffset; offset <= found.dayOffset + maxDaysCarriedOver + 1; ++offset) {
        const Day& day = days.at(offset);
        if (day.start >= until) break;
        for (const auto& period : groupOf(groups, day.weekday)) {
            if (offset == found.dayOffset && period.rowId == found.period.rowId) break;  // the rest rank lower
            if (!(period.duration > 0)) continue;
            const Date start = day.start + period.startTime;
            if (start > now && start < until) until = start;
        }
    }
    return until;
}

void describePeriod(SchedulerRequest& request, const ActivationPeriod& period, Date start) {
    request.scheduledPeriodType = periodType(period.activationType);
    request.activationStartDate = start;
    request.activationEndDate = start + period.duration;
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
    const auto groups = grouped(usable, [](const ActivationPeriod& p) { return p.dayOfWeek; });

    Days days(calendar, now);
    ScheduleReading reading;
    SchedulerRequest& request = reading.request;

    if (const auto found = currentPeriod(groups, now, days)) {
        const Date start = found->dayStart + found->period.startTime;
        describePeriod(request, found->period, start);
        request.filterStatus = found->period.activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOn);
        request.nextActivationEvent = ActivationEvent::endOfPeriod;
        // A period seen from further back than a week is no longer looked at.
        const Date unseen = days.at(found->dayOffset + maxDaysCarriedOver + 1).start;
        const Date until = std::min(*request.activationEndDate, unseen);
        reading.nextEventDate = firstTakeover(groups, *found, now, until, days);
        reading.current = found->period;
        request.nextEventDate = reading.nextEventDate;
        return reading;
    }

    const Day& today = days.at(0);
    const double t = now - today.start;
    for (int k = 0; k <= 7; ++k) {
        Group group = groupOf(groups, (today.weekday + k - 1) % 7 + 1);
        std::stable_sort(group.begin(), group.end(),
                         [](const ActivationPeriod& a, const ActivationPeriod& b) { return a.startTime < b.startTime; });
        const auto candidate = k == 0 ? std::find_if(group.begin(), group.end(),
                                                     [t](const ActivationPeriod& p) { return p.startTime >= t; })
                                      : group.begin();
        if (candidate == group.end()) continue;
        // Today only when it is still ahead; otherwise its weekday's next day (a week on, for today's).
        const Date day = candidate->dayOfWeek == today.weekday && candidate->startTime > t
                             ? today.start
                             : calendar.nextWeekday(now, candidate->dayOfWeek);
        const Date start = day + candidate->startTime;
        describePeriod(request, *candidate, start);
        request.nextActivationEvent = ActivationEvent::startOfPeriod;
        reading.nextEventDate = start;
        request.nextEventDate = start;
        return reading;
    }
    return reading;
}

}  // namespace kestovar::scheduling
