#pragma once
// What an item shows of its period: the start in the user's short time format,
// the link mark of a repetition or range, the profile's name ("Off" for a
// period that forces the filter off, "Automatic" for one without a profile)
// and the colour of its bar. Made from plain values, so the data side needs no widgets.
#include <QColor>
#include <QLocale>
#include <QString>
#include <optional>
#include <string>

#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/Profile.h"

namespace kestovar::ui {

struct ScheduleItemConfiguration {
    QString title;            // the start time
    bool showsLink = false;   // a repetition or a range
    QString informativeText;  // the profile's name, "Off" or "Automatic"
    double informativeAlpha = 1.0;
    QColor color;
    bool isOff = false;
    bool operator==(const ScheduleItemConfiguration&) const = default;
};

// `profileName` is the profile's stored name (the reserved name of the default
// profile shows as "Default"); none for a period without a profile.
ScheduleItemConfiguration scheduleItemConfiguration(const ActivationPeriod& period,
                                                    const std::optional<std::string>& profileName,
                                                    const std::optional<ScheduleColor>& profileColor,
                                                    const QLocale& locale = QLocale::system());

QColor qColor(const ScheduleColor& color);

}  // namespace kestovar::ui
