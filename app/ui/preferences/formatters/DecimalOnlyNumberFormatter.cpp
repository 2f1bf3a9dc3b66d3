/*
 * Validates decimal input while it is typed and turns finished text into a number. Both paths
 * split the text with decimalParts; validate then checks the fraction, passes the whole part to
 * the shared integer check, and finally asks committedValue. Text other than the empty field is
 * therefore Acceptable only if committedValue yields a number for it.
 */
#include "app/ui/preferences/formatters/DecimalOnlyNumberFormatter.h"

#include <QApplication>
#include <QLocale>
#include <cmath>
#include <limits>

#include "app/ui/frame/controls/forms/IntegerEntry.h"

namespace kestovar::ui {
namespace {

struct DecimalParts {
    QString whole;
    // None means no point was typed ("5"); an empty string means nothing follows the point yet
    // ("5.").
    std::optional<QString> fraction;
};

// Splits at the one decimal point ('.' or the locale's); none when there are more.
std::optional<DecimalParts> decimalParts(const QString& text) {
    const QString localePoint = QLocale().decimalPoint();
    int at = -1;
    int pointLength = 0;
    for (int i = 0; i < text.size(); ++i) {
        const bool isPoint = text[i] == QLatin1Char('.') || QStringView(text).mid(i).startsWith(localePoint);
        if (!isPoint) continue;
        if (at >= 0) return std::nullopt;
        at = i;
        pointLength = text[i] == QLatin1Char('.') ? 1 : localePoint.size();
    }
    if (at < 0) return DecimalParts{text, std::nullopt};
    return DecimalParts{text.left(at), text.mid(at + pointLength)};
}

// Empty text passes, which lets "5." through to the Intermediate case.
bool allDigits(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The bound of the whole part: a whole part of floor(bound) can still meet a bound with a fraction.
std::optional<std::int64_t> wholeBound(std::optional<double> bound) {
    if (!bound || !std::isfinite(*bound)) return std::nullopt;
    const double rounded = std::floor(*bound);
    // The limits are compared before the cast, because converting a double outside the 64-bit
    // range is undefined.
    if (rounded <= double(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
    if (rounded >= double(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

// The beep can be replaced through setBeep; an empty function makes the validator silent.
DecimalOnlyNumberFormatter::DecimalOnlyNumberFormatter(QObject* parent)
    : QValidator(parent), beep_([] { QApplication::beep(); }) {}

QValidator::State DecimalOnlyNumberFormatter::validate(QString& input, int&) const {
    if (input.isEmpty()) return Acceptable;
    const auto parts = decimalParts(input);
    // With no fraction digits allowed, the point itself is already refused.
    const bool fractionRefused =
        parts && parts->fraction && (fractionDigits_ == 0 || !allDigits(*parts->fraction));
    if (!parts || fractionRefused) {
        if (beep_) beep_();
        return Invalid;
    }
    // More fraction digits than the field keeps: refused without a beep, as a value past the maximum.
    if (parts->fraction && parts->fraction->size() > fractionDigits_) return Invalid;

    const auto whole = checkIntegerEntry(parts->whole.toStdString(), wholeBound(minimum_), wholeBound(maximum_));
    const bool signOnly = parts->whole == QLatin1String("-") || parts->whole == QLatin1String("+");
    // An empty whole part is let through when a point follows, so ".5" can be typed; it counts as
    // 0.
    if (whole.entry == IntegerEntry::invalid && !(parts->whole.isEmpty() && parts->fraction)) {
        if (whole.beep && beep_) beep_();
        return Invalid;
    }
    if (whole.entry == IntegerEntry::intermediate || signOnly) return Intermediate;
    if (parts->fraction && parts->fraction->isEmpty()) return Intermediate;
    const auto value = committedValue(input);
    if (value) return Acceptable;
    // Within the whole bounds but past them with its fraction: below the minimum
    // more digits may still reach it; past the maximum nothing typed after can help.
    bool ok = false;
    const double typed = QString(input).replace(QLocale().decimalPoint(), QStringLiteral(".")).toDouble(&ok);
    if (ok && maximum_ && typed > *maximum_) return Invalid;
    return Intermediate;
}

std::optional<double> DecimalOnlyNumberFormatter::committedValue(const QString& text) const {
    const auto parts = decimalParts(text);
    if (text.isEmpty() || !parts || (parts->whole.isEmpty() && !parts->fraction)) return std::nullopt;
    if (parts->fraction && (parts->fraction->isEmpty() || parts->fraction->size() > fractionDigits_ ||
                            !allDigits(*parts->fraction)))
        return std::nullopt;
    std::optional<std::int64_t> whole = parts->whole.isEmpty() ? std::optional<std::int64_t>(0)
                                                               : parseInt64(parts->whole.toStdString());
    if (!whole) return std::nullopt;
    double value = static_cast<double>(*whole);
    if (parts->fraction) {
        const double fraction = (QStringLiteral("0.") + *parts->fraction).toDouble();
        // The sign is taken from the text, since "-0" parses to 0 and loses it: "-0.5" gives 0 -
        // 0.5, and "-2.5" gives -2 - 0.5.
        value = parts->whole.startsWith(QLatin1Char('-')) ? value - fraction : value + fraction;
    }
    if (minimum_ && value < *minimum_) return std::nullopt;
    if (maximum_ && value > *maximum_) return std::nullopt;
    return value;
}

}  // namespace kestovar::ui
