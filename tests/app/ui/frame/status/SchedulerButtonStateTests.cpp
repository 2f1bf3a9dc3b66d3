// The scheduler button's icon, visibility and tooltip by schedule state.
#include <gtest/gtest.h>

#include "app/ui/frame/status/SchedulerButtonState.h"

namespace kestovar::ui {
namespace {

using scheduling::ActivationType;
// Each case is judged at this fixed moment, so the word Tomorrow in an expected tooltip does not
// depend on the day the test runs.
const Date kNow = Date::sinceUnixEpoch(1797249600);  // 2026-12-14 12:00 UTC

// Sets just the three fields the table varies; whatever else an ActivationStatus holds keeps its
// default.
ActivationStatus status(SchedulerStatus scheduler, ActivationType period = ActivationType::none,
                        std::optional<Date> next = std::nullopt) {
    ActivationStatus s;
    s.schedulerStatus = scheduler;
    s.scheduledPeriodType = period;
    s.nextSchedulerEvent = next;
    return s;
}

TEST(SchedulerButtonState, Table) {
    const StatusDateTexts texts(Calendar::fixed("UTC"));
    // Noon plus 30 hours is hour 42, which is 24 + 18.
    const Date tomorrowSix = kNow + 30 * 3600;  // 18:00 tomorrow
    struct Case {
        ActivationStatus status;
        ClockStyle style;
        bool visible;
        std::string tooltip;
    };
    // While the scheduler is inactive the period type picks the sentence, and the time is added
    // only if there is a next event. A period type of none wins over a given date. Disabled and
    // resume hide the button and empty the tooltip, even with a period and a date at hand.
    const Case cases[] = {
        {status(SchedulerStatus::inactive, ActivationType::forcedOff, tomorrowSix), ClockStyle::plain, true,
         "Kestovar is scheduled to turn off at 18:00 Tomorrow"},
        {status(SchedulerStatus::inactive, ActivationType::forcedOn), ClockStyle::plain, true,
         "Kestovar is scheduled to turn on"},
        {status(SchedulerStatus::inactive, ActivationType::none, tomorrowSix), ClockStyle::plain, true,
         "No scheduled period"},
        {status(SchedulerStatus::suspended), ClockStyle::crossed, true, "Click to turn the scheduler on"},
        {status(SchedulerStatus::active), ClockStyle::filled, true,
         "Click to turn the scheduler off until the next event"},
        {status(SchedulerStatus::disabled, ActivationType::forcedOn, tomorrowSix), ClockStyle::plain, false, ""},
        {status(SchedulerStatus::resume, ActivationType::forcedOn, tomorrowSix), ClockStyle::plain, false, ""},
    };
    for (const Case& c : cases) {
        const SchedulerButtonState state = schedulerButtonState(c.status, texts, kNow);
        EXPECT_EQ(state.icon.style, c.style) << c.tooltip;
        EXPECT_EQ(state.visible, c.visible) << c.tooltip;
        EXPECT_EQ(state.tooltip, c.tooltip);
        // The icon carries the next event in each state, the hidden ones included, and stays
        // without a date when there is none.
        EXPECT_EQ(state.icon.date, c.status.nextSchedulerEvent);
    }
}

}  // namespace
}  // namespace kestovar::ui
