/*
 * Derives the whole look of the scheduler button from one activation status. The scheduler status
 * picks the clock style, the visibility and the tooltip; only the inactive status needs the longer
 * text that names the scheduled period. Nothing is kept between calls, so equal inputs under the
 * same localization give equal states.
 */
#include "app/ui/frame/status/SchedulerButtonState.h"

#include <vector>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

std::string scheduledPeriodText(const ActivationStatus& status, const StatusDateTexts& texts, Date now) {
    using scheduling::ActivationType;
    // Must return before the action word is chosen, because the choice below reads every type
    // other than forcedOn as "off".
    if (status.scheduledPeriodType == ActivationType::none)
        return localized("No scheduled period", "Scheduler button grayed, no scheduled period tooltip");
    const std::string action = status.scheduledPeriodType == ActivationType::forcedOn
                                   ? localized("on", "Scheduler on action word in tooltip")
                                   : localized("off", "Scheduler off action word in tooltip");
    if (status.nextSchedulerEvent) {
        const std::string time = texts.timeText(*status.nextSchedulerEvent);
        const std::string day = texts.dayText(*status.nextSchedulerEvent, now);
        // The longer format has a slot for each text, so it is used only when both are there. In
        // English, a forcedOn period starting tomorrow at 14:05 reads "turn on at 14:05 Tomorrow".
        if (!time.empty() && !day.empty())
            return fillLocalizedFormat(localized("Kestovar is scheduled to turn %1$@ at %2$@ %3$@",
                                             "Scheduler button grayed tooltip"),
                                   {action, time, day});
    }
    return fillLocalizedFormat(localized("Kestovar is scheduled to turn %@",
                                     "Scheduler button grayed tooltip, no actual event date"),
                           {action});
}

}  // namespace

SchedulerButtonState schedulerButtonState(const ActivationStatus& status, const StatusDateTexts& texts, Date now) {
    SchedulerButtonState state;
    // Set for every status, hidden ones included, and empty when no event is due. Two states that
    // differ only in the event's date therefore compare unequal.
    state.icon.date = status.nextSchedulerEvent;
    switch (status.schedulerStatus) {
        case SchedulerStatus::inactive:
            state.icon.style = ClockStyle::plain;
            state.visible = true;
            state.tooltip = scheduledPeriodText(status, texts, now);
            break;
        case SchedulerStatus::suspended:
            state.icon.style = ClockStyle::crossed;
            state.visible = true;
            state.tooltip = localized("Click to turn the scheduler on", "Scheduler button off tooltip");
            break;
        case SchedulerStatus::active:
            state.icon.style = ClockStyle::filled;
            state.visible = true;
            state.tooltip =
                localized("Click to turn the scheduler off until the next event", "Scheduler button on tooltip");
            break;
        case SchedulerStatus::disabled:
        case SchedulerStatus::resume:
            // The tooltip stays empty here, as nothing shows it.
            state.icon.style = ClockStyle::plain;
            state.visible = false;
            break;
    }
    return state;
}

}  // namespace kestovar::ui
