/*
 * Turns a period and its optional profile name and colour into the texts, flags and colour an item
 * shows.
 */
#include "app/ui/schedule/view/ScheduleItemConfiguration.h"

#include <algorithm>
#include <cmath>

#include "app/activation/PeriodLabels.h"
#include "app/calendar/TimeOfDayFormatter.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::ui {

QColor qColor(const ScheduleColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

ScheduleItemConfiguration scheduleItemConfiguration(const ActivationPeriod& period,
                                                    const std::optional<std::string>& profileName,
                                                    const std::optional<ScheduleColor>& profileColor,
                                                    const QLocale& locale) {
    ScheduleItemConfiguration c;
    c.title = QString::fromStdString(TimeOfDayFormatter::shared().text(period.startTime, locale));
    // The period stores its enums as integers, hence the casts.
    c.showsLink = period.repeatType != static_cast<int>(ActivationPeriod::RepeatType::none);
    c.isOff = period.activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOff);
    // Forcing off is tested first, so such a period shows the off label and grey even if it also
    // has a profile.
    if (c.isOff) {
        c.informativeText = QString::fromStdString(forcedOffLabel());
        c.color = QColor(128, 128, 128);
    } else if (profileName) {
        // The reserved name is an internal key and is replaced by its localized form; other names
        // show as stored.
        c.informativeText = QString::fromStdString(*profileName == noProfileName ? localizedDefaultProfileName() : *profileName);
        // A name may come without a colour; the default colour then stands in.
        c.color = qColor(profileColor.value_or(defaultScheduleColor()));
    } else {
        c.informativeText = QString::fromStdString(automaticProfileLabel());
        // Only the automatic label is dimmed; the other two cases keep the opacity of 1.0.
        c.informativeAlpha = 0.5;
        c.color = qColor(defaultScheduleColor());
    }
    return c;
}

}  // namespace kestovar::ui
