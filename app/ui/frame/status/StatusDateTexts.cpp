/*
 * Formats moments as short texts for the popover. Absolute texts go through the calendar, which
 * decides where a day begins; relative ones use only the difference in seconds. The caller passes
 * the current moment, so no method reads a clock.
 */
#include "app/ui/frame/status/StatusDateTexts.h"

#include <cmath>
#include <fmt/format.h>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

StatusDateTexts::StatusDateTexts(std::shared_ptr<const Calendar> calendar) : calendar_(std::move(calendar)) {}

std::string StatusDateTexts::timeText(Date date) const {
    const Calendar::Components c = calendar_->components(date);
    return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

std::string StatusDateTexts::dayText(Date date, Date now) const {
    const Date day = calendar_->startOfDay(date);
    const Date today = calendar_->startOfDay(now);
    if (day == today) return localized("Today", "Relative day name");
    // One second before today's start lies in yesterday however long that day was; going back a
    // fixed 24 hours could miss when the clocks change.
    if (day == calendar_->startOfDay(today - 1)) return localized("Yesterday", "Relative day name");
    if (day == calendar_->startOfTomorrow(now)) return localized("Tomorrow", "Relative day name");
    const Calendar::Components c = calendar_->components(date);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string StatusDateTexts::dateTimeText(Date date, Date now) const {
    return dayText(date, now) + ", " + timeText(date);
}

std::string StatusDateTexts::relativeText(Date date, Date now) const {
    const double elapsed = now - date;
    const double span = std::fabs(elapsed);
    std::string amount;
    // Units are cut, not rounded: 119 seconds give "1 min.". Exactly 86400 still gives "24 hr.",
    // matching the limit in relativeTimeText.
    if (span < 60)
        amount = fmt::format("{} sec.", static_cast<long long>(span));
    else if (span < 3600)
        amount = fmt::format("{} min.", static_cast<long long>(span / 60));
    else if (span <= 86400)
        amount = fmt::format("{} hr.", static_cast<long long>(span / 3600));
    else
        amount = fmt::format("{} days", static_cast<long long>(span / 86400));
    return elapsed >= 0 ? amount + " ago" : "in " + amount;
}

std::string StatusDateTexts::relativeTimeText(Date date, Date now) const {
    const double elapsed = now - date;
    if (elapsed > 86400) return dateTimeText(date, now);
    // A future date has a negative elapsed time and ends here, so this method never yields the "in
    // …" form.
    if (elapsed < 1.0) return localized("Now", "Now relative time indication in main UI");
    return relativeText(date, now);
}

}  // namespace kestovar::ui
