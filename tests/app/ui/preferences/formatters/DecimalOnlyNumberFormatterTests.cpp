// The decimal field check: keystrokes that more digits can bring within the
// bounds are Intermediate, text that is no number beeps and is refused, a
// number past the maximum is refused silently, and an empty field is allowed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/ui/preferences/formatters/DecimalOnlyNumberFormatter.h"

namespace kestovar::ui::test {
namespace {

struct DecimalCase {
    const char* text;
    // std::nullopt leaves that side unbounded.
    std::optional<double> minimum;
    std::optional<double> maximum;
    // With 0 the separator itself is no valid input, so "1.5" beeps. With 2 it is a number, and
    // "1.5" over a maximum of 1 is refused without a sound.
    int fractionDigits;
    QValidator::State state;
    // Kept apart from the state because Invalid covers both kinds of refusal: "12a" beeps, "101"
    // over a maximum of 100 does not.
    bool beeps;
};

class DecimalCheckTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalCheckTest, ChecksEachKeystroke) {
    const DecimalCase& c = GetParam();
    DecimalOnlyNumberFormatter formatter;
    int beeps = 0;
    // Counting in place of sounding the beep lets the test observe it.
    formatter.setBeep([&beeps] { ++beeps; });
    formatter.setMinimum(c.minimum);
    formatter.setMaximum(c.maximum);
    formatter.setFractionDigits(c.fractionDigits);
    QString text = QString::fromUtf8(c.text);
    int position = text.size();
    EXPECT_EQ(formatter.validate(text, position), c.state) << c.text;
    // Only whether it beeped matters here; the exact count for real keystrokes is checked in the
    // DecimalField test.
    EXPECT_EQ(beeps > 0, c.beeps) << c.text;
}

constexpr auto kAcceptable = QValidator::Acceptable;
constexpr auto kIntermediate = QValidator::Intermediate;
constexpr auto kInvalid = QValidator::Invalid;

// Intermediate is kept for text that can still become valid: "-" under -50 to 50, or "0." waiting
// for its fraction digit. "-5" under a minimum of 0 is Invalid, since further digits only move it
// away from the range. The twenty nines exceed every 64-bit integer and count as no number, so
// they beep even without bounds.
INSTANTIATE_TEST_SUITE_P(
    Keystrokes, DecimalCheckTest,
    ::testing::Values(DecimalCase{"", 10, 100, 0, kAcceptable, false},
                      // The first digit of "15" under a minimum of 10 is on its way, not refused.
                      DecimalCase{"1", 10, 100, 0, kIntermediate, false},
                      DecimalCase{"15", 10, 100, 0, kAcceptable, false},
                      DecimalCase{"101", 10, 100, 0, kInvalid, false},
                      DecimalCase{"1000", std::nullopt, 100, 0, kInvalid, false},
                      DecimalCase{"12a", 0, 100, 0, kInvalid, true},
                      DecimalCase{"abc", std::nullopt, std::nullopt, 0, kInvalid, true},
                      DecimalCase{"1.5", 0, 100, 0, kInvalid, true},
                      DecimalCase{"0.29", 0, 1, 2, kAcceptable, false},
                      DecimalCase{"0.", 0, 1, 2, kIntermediate, false},
                      DecimalCase{".5", 0, 1, 2, kAcceptable, false},
                      DecimalCase{"0.291", 0, 1, 2, kInvalid, false},
                      DecimalCase{"1.5", 0, 1, 2, kInvalid, false},
                      DecimalCase{"1.0", 0, 1, 2, kAcceptable, false},
                      DecimalCase{"1.2.3", 0, 100, 2, kInvalid, true},
                      DecimalCase{"0.x", 0, 1, 2, kInvalid, true},
                      DecimalCase{"-", -50, 50, 0, kIntermediate, false},
                      DecimalCase{"-5", -50, 50, 0, kAcceptable, false},
                      DecimalCase{"-5", 0, 50, 0, kInvalid, false},
                      DecimalCase{"99999999999999999999", std::nullopt, std::nullopt, 0, kInvalid, true}));

// A finished entry has no Intermediate stage: text below the minimum simply has no value, and
// neither does an empty field, although validate() accepts it.
TEST(DecimalCommittedValue, OnlyWithinTheBounds) {
    DecimalOnlyNumberFormatter formatter;
    formatter.setMinimum(1);
    formatter.setMaximum(31);
    EXPECT_EQ(formatter.committedValue(QStringLiteral("15")), 15.0);
    EXPECT_EQ(formatter.committedValue(QStringLiteral("0")), std::nullopt);
    EXPECT_EQ(formatter.committedValue(QStringLiteral("32")), std::nullopt);
    EXPECT_EQ(formatter.committedValue(QString()), std::nullopt);
    // "2.5" carries one fraction digit, so one has to be allowed before it can be read.
    formatter.setFractionDigits(1);
    EXPECT_EQ(formatter.committedValue(QStringLiteral("2.5")), 2.5);
}

TEST(DecimalField, ALetterBeepsAndKeepsTheText) {
    QLineEdit field;
    // Owned by the field through Qt's parent link, so it must not be deleted here.
    auto* formatter = new DecimalOnlyNumberFormatter(&field);
    int beeps = 0;
    formatter->setBeep([&beeps] { ++beeps; });
    formatter->setMinimum(10);
    formatter->setMaximum(100);
    field.setValidator(formatter);
    // QLineEdit drops a keystroke whose result is Invalid and keeps an Intermediate one. "4" is
    // below 10 but stays, "4x" is refused with one beep, and the "2" then makes 42.
    QTest::keyClicks(&field, QStringLiteral("4x2"));
    EXPECT_EQ(field.text(), QStringLiteral("42"));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(field.hasAcceptableInput());
    QTest::keyClicks(&field, QStringLiteral("0"));
    EXPECT_EQ(field.text(), QStringLiteral("42")) << "420 is past the maximum";
    EXPECT_EQ(beeps, 1);
}

}  // namespace
}  // namespace kestovar::ui::test
