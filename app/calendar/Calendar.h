#pragma once
// The calendar the history and the schedules compute with: days, weeks and
// billing periods in one time zone. The shared calendar follows the system's
// time zone and locale as they change; tests make calendars for a fixed zone.
// (Qt stays out of this header, so that users need not mind Qt's macros.)
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Date.h"

namespace kestovar {

class Calendar {
public:
    // Weekdays are numbered 1 (Sunday) to 7 (Saturday).
    struct Components {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        int weekday = 0;
    };

    // Follows the system's time zone and the locale's first weekday at every call.
    static std::shared_ptr<const Calendar> system();
    // Fixed to one IANA time zone and one first weekday; for tests and tools.
    // An unknown zone gives UTC.
    static std::shared_ptr<const Calendar> fixed(const std::string& timeZoneId, int firstWeekday = 2);

    // The IANA identifier of the zone in use ("Europe/Berlin").
    std::string timeZoneId() const;
    int firstWeekday() const;

    // Every operation refuses a date that is not usable (isUsableDate) with
    // std::out_of_range rather than compute with it.
    Components components(Date date) const;
    // Number of days of a month (1...12) of a year.
    static int daysInMonth(int year, int month);

    // Starts of the minute, hour and day that contain the date.
    Date startOfMinute(Date date) const;
    Date startOfHour(Date date) const;
    Date startOfDay(Date date) const;
    // Midnight of the day after the date's day (the next day that exists, when
    // the zone skipped that one). A midnight missing for a clock change gives
    // the day's first moment; one that occurs twice, its first occurrence.
    Date startOfTomorrow(Date date) const;
    // The latest start of a day strictly before the date whose weekday is the
    // first weekday (so a date at that very midnight gives the week before).
    Date startOfWeek(Date date) const;
    // The first start of a day with the weekday (1...7) strictly after the
    // date; the date itself for a weekday outside 1...7.
    Date nextWeekday(Date date, int weekday) const;
    // The next whole minute after the date.
    Date nextMinute(Date date) const;
    // Midnight of the day on which the monthly period that contains the date
    // began, for periods starting on day `startDay` (1...31) of each month; a
    // day beyond a month's length stands for that month's last day.
    Date startOfMonthlyPeriod(Date date, int startDay) const;

    // What a clock on the wall reads at the date, as seconds on a local time
    // line that knows no clock changes (0 is midnight of 1 January 1970 on
    // the wall). Readings repeat in an hour the clocks are set back and skip
    // the hour they are set forward; the weekly schedule is read this way.
    double wallClockSeconds(Date date) const;
    // The moments in (from, to] at which the zone's offset from UTC changes,
    // in order.
    std::vector<Date> clockChanges(Date from, Date to) const;

    ~Calendar();

    struct Zone;  // opaque

private:
    Calendar(std::unique_ptr<Zone> fixedZone, int firstWeekday);
    std::unique_ptr<Zone> fixedZone_;  // none: follow the system
    int firstWeekday_;
};

// The process-wide calendar that follows the user's settings.
std::shared_ptr<const Calendar> sharedCalendar();

}  // namespace kestovar
