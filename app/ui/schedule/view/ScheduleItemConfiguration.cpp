#include "app/ui/schedule/view/ScheduleItemConfiguration.h"

#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "app/activation/PeriodLabels.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::ui {

QString scheduleTimeText(double secondsAfterMidnight, const QLocale& locale) {
    double seconds = std::isfinite(secondsAfterMidnight) ? secondsAfterMidnight : 0;
    seconds = std::fmod(std::max(seconds, 0.0), 86400.0);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::llround(seconds * 1000)) % 86400000);
    // Some short formats (the C locale's among them) carry seconds, which the
    // quarter-hour grid never has.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return locale.toString(time, format);
}

QColor qColor(const ScheduleColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

ScheduleItemConfiguration scheduleItemConfiguration(const ActivationPeriod& period,
                                                    const std::optional<std::string>& profileName,
                                                    const std::optional<ScheduleColor>& profileColor,
                                                    const QLocale& locale) {
    ScheduleItemConfiguration c;
    c.title = scheduleTimeText(period.startTime, locale);
    c.showsLink = period.repeatType != static_cast<int>(ActivationPeriod::RepeatType::none);
    c.isOff = period.activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOff);
    if (c.isOff) {
        c.informativeText = QString::fromStdString(forcedOffLabel());
        c.color = QColor(128, 128, 128);
    } else if (profileName) {
        c.informativeText = QString::fromStdString(*profileName == noProfileName ? localizedDefaultProfileName() : *profileName);
        c.color = qColor(profileColor.value_or(defaultScheduleColor()));
    } else {
        c.informativeText = QString::fromStdString(automaticProfileLabel());
        c.informativeAlpha = 0.5;
        c.color = qColor(defaultScheduleColor());
    }
    return c;
}

}  // namespace kestovar::ui
