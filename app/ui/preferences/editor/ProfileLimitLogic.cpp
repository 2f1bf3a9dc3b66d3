/*
 * Converts the profile editor's limit, thresholds and reset rule between their stored form and
 * what the user reads and types. A byte count becomes text through limitUnitForBytes and
 * limitAmountText, and limitBytesFromText turns the text back, so the unit has to travel with the
 * text. Limits are computed in integers only, which makes that round trip exact to the byte for
 * counts from zero up. Nothing here keeps state: even the reset day put aside lives in a variable
 * of the caller.
 */
#include "app/ui/preferences/editor/ProfileLimitLogic.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/calendar/ResetPeriods.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

constexpr std::int64_t kMaxLimitBytes = std::numeric_limits<std::int64_t>::max();

// Counts how often the unit divides by ten: 6 for 1,000,000 and 9 for 1,000,000,000. This holds
// only while the units are powers of ten.
int decimalDigitsOfUnit(int unit) {
    int digits = 0;
    for (std::int64_t m = kLimitUnitBytes[static_cast<std::size_t>(unit)]; m > 1; m /= 10) ++digits;
    return digits;
}

// The unit indexes kLimitUnitBytes, so it is clamped first: -1 becomes 0 and 5 becomes 1.
int validLimitUnit(int unit) { return std::clamp(unit, 0, static_cast<int>(kLimitUnitBytes.size()) - 1); }

// Replaces the one "%@" of a localized sentence.
QString fillResetPlaceholder(const std::string& format, const QString& value) {
    QString text = QString::fromStdString(format);
    // A translation without the placeholder is shown as it stands and the value is left out.
    const qsizetype at = text.indexOf(QStringLiteral("%@"));
    if (at >= 0) text.replace(at, 2, value);
    return text;
}

}  // namespace

int limitUnitForBytes(std::int64_t bytes) {
    int unit = 0;
    // Relies on the units ascending, as the last one that fits wins: 999,999,999 bytes stay at
    // unit 0, 1,000,000,000 give unit 1.
    for (std::size_t i = 1; i < kLimitUnitBytes.size(); ++i)
        if (bytes >= kLimitUnitBytes[i]) unit = static_cast<int>(i);
    return unit;
}

QString limitAmountText(std::int64_t bytes, int unit) {
    unit = validLimitUnit(unit);
    const std::int64_t multiplier = kLimitUnitBytes[static_cast<std::size_t>(unit)];
    const std::int64_t clamped = std::max<std::int64_t>(bytes, 0);
    QString text = QString::number(clamped / multiplier);
    // The remainder needs its leading zeros: 1,050,000 bytes in megabytes leave 50000, padded to
    // "050000" and trimmed to "05", so the text is "1.05"; unpadded it would read "1.5".
    QString fraction = QString::number(clamped % multiplier).rightJustified(decimalDigitsOfUnit(unit), QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    if (!fraction.isEmpty()) text += QLatin1Char('.') + fraction;
    return text;
}

std::optional<std::int64_t> limitBytesFromText(const QString& typed, int unit, const QLocale& locale) {
    unit = validLimitUnit(unit);
    QString text = typed.trimmed();
    const QString localePoint = locale.decimalPoint();
    // Both kinds of point become '.', so "2,5" and "2.5" mean the same where the locale writes a
    // comma. "1.000,5" then holds two points and is refused below.
    if (!localePoint.isEmpty() && localePoint != QStringLiteral(".")) text.replace(localePoint, QStringLiteral("."));
    if (text.isEmpty() || text == QStringLiteral(".")) return std::nullopt;
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0 && text.indexOf(QLatin1Char('.'), point + 1) >= 0) return std::nullopt;
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    // Signs, spaces inside and grouping marks end here, so digitValue() further down yields only 0
    // to 9.
    for (QChar c : whole + fraction)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;

    const std::int64_t multiplier = kLimitUnitBytes[static_cast<std::size_t>(unit)];
    std::int64_t wholeUnits = 0;
    // An empty whole part, as in ".5", leaves 0. An amount too large for 64 bits becomes the
    // largest limit instead of wrapping to a negative one.
    for (QChar c : whole) {
        if (__builtin_mul_overflow(wholeUnits, std::int64_t{10}, &wholeUnits) ||
            __builtin_add_overflow(wholeUnits, std::int64_t{c.digitValue()}, &wholeUnits))
            return kMaxLimitBytes;
    }
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(wholeUnits, multiplier, &bytes)) return kMaxLimitBytes;
    // Each fraction digit is worth a tenth of the one before. "1.2345678" in megabytes adds
    // 200,000, 30,000 and so on down to 7, giving 1,234,567; at the eighth digit place is 0 and
    // the loop ends.
    std::int64_t place = multiplier;
    for (QChar c : fraction) {
        place /= 10;
        if (place == 0) break;
        if (__builtin_add_overflow(bytes, place * c.digitValue(), &bytes)) return kMaxLimitBytes;
    }
    return bytes;
}

QValidator::State LimitAmountValidator::validate(QString& input, int&) const {
    const QString localePoint = locale().decimalPoint();
    bool seenPoint = false;
    for (QChar c : input) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) continue;
        if ((c == QLatin1Char('.') || QString(c) == localePoint) && !seenPoint) {
            seenPoint = true;
            continue;
        }
        return Invalid;
    }
    // Empty or a bare point may be left as it is: the field then shows the stored limit again.
    return Acceptable;
}

double percentFromFraction(double fraction) {
    if (!std::isfinite(fraction)) return 0;
    // Rounds in tenths of a percent: 0.123456 becomes 123.456, then 123, then 12.3.
    return std::round(std::clamp(fraction, 0.0, 1.0) * 1000.0) / 10.0;
}

double fractionFromPercent(double percent) {
    if (!std::isfinite(percent)) return 0;
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

int clampedResetDay(int type, int day) {
    if (type == static_cast<int>(ResetType::weekly)) return std::clamp(day, 1, 7);
    if (type == static_cast<int>(ResetType::monthly)) return std::clamp(day, 1, 31);
    // Days of other reset types pass through unchanged.
    return day;
}

// Monthly day 15 turned weekly stores 15 in putAside and gives day 1, where clamping alone would
// give 7; turned monthly again it gives 15 and empties putAside. A weekly day 3 stays 3 in both
// directions. The caller must pass the same putAside each time.
int resetDayAfterTypeChange(int newType, int day, int& putAside) {
    if (newType == static_cast<int>(ResetType::monthly) && putAside >= 8) {
        day = putAside;
        putAside = -1;
    } else if (newType == static_cast<int>(ResetType::weekly) && day >= 8) {
        putAside = day;
        day = 1;
    }
    return clampedResetDay(newType, day);
}

QString resetRuleDescription(const Profile& profile, const QLocale& locale) {
    const int day = profile.trafficLimitResetDate;
    switch (profile.trafficLimitResetType) {
        case static_cast<int>(ResetType::never):
            // The finite check comes before llround, whose result is unspecified for an infinite
            // value. A date no later than distantPast counts as no reset.
            if (profile.resetDate && *profile.resetDate > Date::distantPast() && profile.resetDate->isFinite()) {
                const QDateTime when = QDateTime::fromMSecsSinceEpoch(
                    static_cast<qint64>(std::llround(profile.resetDate->timeIntervalSince1970() * 1000.0)));
                // The date is the day in the local time zone, which fromMSecsSinceEpoch uses by
                // default.
                return fillResetPlaceholder(localized("Last reset on %@", "Last manual reset description"),
                                            locale.toString(when.date(), QStringLiteral("d MMM yyyy")));
            }
            return QString::fromStdString(localized("Never reset", "Never reset profile description"));
        case static_cast<int>(ResetType::daily):
            return QString::fromStdString(
                localized("Traffic will be reset daily at midnight", "Daily reset description"));
        case static_cast<int>(ResetType::weekly):
            if (day >= 1 && day <= 7)
                // Our days count from Sunday (1); the locale's from Monday (1).
                return fillResetPlaceholder(localized("Traffic will be reset on %@ every week", "Weekly reset description"),
                                            locale.dayName(day == 1 ? 7 : day - 1, QLocale::LongFormat));
            return QString::fromStdString(
                localized("Traffic will be reset every week", "Weekly reset description without day"));
        case static_cast<int>(ResetType::monthly):
            if (day >= 1 && day <= 31)
                return fillResetPlaceholder(
                    localized("Traffic will be reset on day %@ every month", "Monthly reset description"),
                    QString::number(day));
            return QString::fromStdString(
                localized("Traffic will be reset every month", "Monthly reset description without day"));
        // An unknown reset type gives an empty sentence.
        default:
            return {};
    }
}

}  // namespace kestovar::ui
