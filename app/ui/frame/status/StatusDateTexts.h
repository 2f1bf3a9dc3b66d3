#pragma once
// The short date and time texts of the popover: the date with its time and
// relative day name, the relative time of the last day, and the scheduler
// button's day and time. Computed in one calendar, so tests fix the zone.
#include <memory>
#include <string>

#include "app/calendar/Calendar.h"
#include "platform/core/Date.h"

namespace kestovar::ui {

class StatusDateTexts {
public:
    explicit StatusDateTexts(std::shared_ptr<const Calendar> calendar = sharedCalendar());

    // "14:05"
    std::string timeText(Date date) const;
    // "Today", "Yesterday", "Tomorrow", else "2026-12-01".
    std::string dayText(Date date, Date now) const;
    // The day, a comma and the time: "Yesterday, 14:05".
    std::string dateTimeText(Date date, Date now) const;
    // Short units, past: "12 sec. ago", "5 min. ago", "3 hr. ago"; future: "in 5 min.".
    std::string relativeText(Date date, Date now) const;

    // How long ago a moment was, for the rows: "Now" within a second (or in the
    // future), the relative text within a day, the date and time beyond.
    std::string relativeTimeText(Date date, Date now) const;

private:
    std::shared_ptr<const Calendar> calendar_;
};

}  // namespace kestovar::ui
