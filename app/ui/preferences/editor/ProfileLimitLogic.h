#pragma once
// The editor's numbers without widgets: the limit as an amount in megabytes or
// gigabytes (powers of 1000) and back to bytes, kept within a signed 64-bit
// count and never negative; thresholds shown as percents and kept within
// 0...1; the reset rule's day when its type changes, and its sentence.
#include <QLocale>
#include <QString>
#include <QValidator>
#include <array>
#include <cstdint>
#include <optional>

#include "app/profiles/Profile.h"

namespace kestovar::ui {

// Bytes per unit, in the order of the unit menu: megabytes, gigabytes.
inline constexpr std::array<std::int64_t, 2> kLimitUnitBytes = {1'000'000, 1'000'000'000};

// Megabytes below one gigabyte, gigabytes from there up.
int limitUnitForBytes(std::int64_t bytes);
// The exact amount in the unit, without trailing zeros: "999.999999", "5", "2.5".
QString limitAmountText(std::int64_t bytes, int unit);
// The bytes of a typed amount (digits with at most one decimal point, '.' or the
// locale's), clamped to 0...INT64_MAX; digits beyond a whole byte are dropped.
// None for an empty or malformed text.
std::optional<std::int64_t> limitBytesFromText(const QString& text, int unit, const QLocale& locale = QLocale());

// Lets through what can become an amount: digits and one decimal point, no sign.
// Nothing typed is acceptable too: leaving the field so puts the stored limit back.
class LimitAmountValidator final : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

// A fraction as a percent rounded to a tenth (0.29 reads 29, not 28.99…).
double percentFromFraction(double fraction);
// A percent as a fraction within 0...1; a value that is not a number gives 0.
double fractionFromPercent(double percent);

// The reset day after the reset type changes to `newType`. A day of the month
// that is no weekday (8 and up) is put aside while the rule is weekly and
// comes back when it is monthly again; `putAside` holds it (-1: nothing).
int resetDayAfterTypeChange(int newType, int day, int& putAside);
// A reset day kept in range: 1...7 for weekly, 1...31 for monthly rules.
int clampedResetDay(int type, int day);

// The sentence under the reset rule.
QString resetRuleDescription(const Profile& profile, const QLocale& locale = QLocale());

}  // namespace kestovar::ui
