// The quarter-hour time field offscreen: typing is rounded once, when it is
// finished, and never counts as steps; steps go by fifteen minutes; an end
// field reaches 24:00.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "app/ui/schedule/dialogs/ScheduleTimeEdit.h"
#include "tests/app/ui/support/InkSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

constexpr int kHour = 3600;

// Lets the tests ask which steps the arrows offer.
class SteppableTimeEdit : public ScheduleTimeEdit {
public:
    using ScheduleTimeEdit::ScheduleTimeEdit;
    using ScheduleTimeEdit::stepEnabled;
};

// Replaces the field's text by `typed` as a user would and presses Enter.
void typeTime(ScheduleTimeEdit& edit, const QString& typed) {
    edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
    edit.setFocus();
    // Where a click or Tab puts the user: on the hour, selected.
    edit.setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(&edit, typed);
    QTest::keyClick(&edit, Qt::Key_Return);
    processAll();
}

std::vector<int> editedTimes(const QSignalSpy& spy) {
    std::vector<int> times;
    for (const QList<QVariant>& call : spy) times.push_back(call.at(0).toInt());
    return times;
}

struct TypingCase {
    const char* name;
    ScheduleTimeEdit::Role role;
    int from;
    const char* typed;
    int shown;                // seconds after midnight
    std::vector<int> edited;  // what was reported
};

class ScheduleTimeEditTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(ScheduleTimeEditTyping, ATypedTimeIsRoundedOnceWhenTheTypingIsFinished) {
    const TypingCase& c = GetParam();
    ScheduleTimeEdit edit(c.role);
    edit.resize(120, 30);
    edit.show();
    edit.setTimeOfDay(c.from);
    QSignalSpy edited(&edit, &ScheduleTimeEdit::timeOfDayEdited);
    typeTime(edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit.timeOfDay(), c.shown);
    EXPECT_EQ(editedTimes(edited), c.edited);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTimeEditTyping,
    ::testing::Values(
        // Typing 9:30 from 9:00 is 9:30, not a step down to 8:45.
        TypingCase{"halfPastNine", ScheduleTimeEdit::Role::start, 9 * kHour, "0930", 9 * kHour + 1800,
                   {9 * kHour + 1800}},
        TypingCase{"sevenPastTwoRoundsDown", ScheduleTimeEdit::Role::start, 9 * kHour, "1407", 14 * kHour,
                   {14 * kHour}},
        TypingCase{"eightPastTwoRoundsUp", ScheduleTimeEdit::Role::start, 9 * kHour, "1408", 14 * kHour + 900,
                   {14 * kHour + 900}},
        TypingCase{"theSameTimeReportsNothing", ScheduleTimeEdit::Role::start, 9 * kHour, "0900", 9 * kHour, {}},
        // A start cannot lie at the end of the day.
        TypingCase{"lateStartStopsAtQuarterToMidnight", ScheduleTimeEdit::Role::start, 9 * kHour, "2355",
                   23 * kHour + 2700, {23 * kHour + 2700}},
        // An end rounded up to midnight is the end of the day.
        TypingCase{"lateEndIsTheEndOfTheDay", ScheduleTimeEdit::Role::end, 9 * kHour, "2355", 24 * kHour,
                   {24 * kHour}},
        TypingCase{"midnightAsEndIsTheEndOfTheDay", ScheduleTimeEdit::Role::end, 9 * kHour, "0000", 24 * kHour,
                   {24 * kHour}}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST(ScheduleTimeEditTest, TheKeysTheArrowsAndTheWheelStepByAQuarterOfAnHour) {
    ScheduleTimeEdit edit(ScheduleTimeEdit::Role::start);
    edit.show();
    edit.setTimeOfDay(14 * kHour);
    QSignalSpy edited(&edit, &ScheduleTimeEdit::timeOfDayEdited);
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.timeOfDay(), 14 * kHour + 900);
    QTest::keyClick(&edit, Qt::Key_Down);
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.timeOfDay(), 14 * kHour - 900);
    edit.stepBy(4);
    EXPECT_EQ(edit.timeOfDay(), 15 * kHour - 900);
    EXPECT_EQ(editedTimes(edited), (std::vector<int>{14 * kHour + 900, 14 * kHour, 14 * kHour - 900, 15 * kHour - 900}));
    EXPECT_EQ(edit.text(), QStringLiteral("14:45"));
}

TEST(ScheduleTimeEditTest, AStartStopsAtMidnightAndAnEndReachesTwentyFourHundred) {
    SteppableTimeEdit start(ScheduleTimeEdit::Role::start);
    start.setTimeOfDay(0);
    QSignalSpy startEdited(&start, &ScheduleTimeEdit::timeOfDayEdited);
    start.stepBy(-1);
    EXPECT_EQ(start.timeOfDay(), 0) << "no wrap to 23:45 of the day before";
    EXPECT_TRUE(startEdited.isEmpty());
    EXPECT_FALSE(start.stepEnabled() & QAbstractSpinBox::StepDownEnabled);

    SteppableTimeEdit end(ScheduleTimeEdit::Role::end);
    end.setTimeOfDay(23 * kHour + 2700);
    end.stepBy(1);
    EXPECT_EQ(end.timeOfDay(), 24 * kHour);
    EXPECT_EQ(end.text(), QStringLiteral("24:00"));
    EXPECT_FALSE(end.stepEnabled() & QAbstractSpinBox::StepUpEnabled);
    end.stepBy(-1);
    EXPECT_EQ(end.timeOfDay(), 23 * kHour + 2700);
    EXPECT_EQ(end.text(), QStringLiteral("23:45"));
}

TEST(ScheduleTimeEditTest, ATimeSetFromTheModelIsKeptOnTheGridAndInRangeWithoutBeingReported) {
    struct Case {
        ScheduleTimeEdit::Role role;
        double given;
        int shown;
    };
    const Case cases[] = {
        {ScheduleTimeEdit::Role::start, 32449, 32400},  {ScheduleTimeEdit::Role::start, 32850, 33300},
        {ScheduleTimeEdit::Role::start, 86400, 85500},  {ScheduleTimeEdit::Role::end, 86400, 86400},
        {ScheduleTimeEdit::Role::end, 0, 900},          {ScheduleTimeEdit::Role::start, -900, 0},
    };
    for (const Case& c : cases) {
        ScheduleTimeEdit edit(c.role);
        QSignalSpy edited(&edit, &ScheduleTimeEdit::timeOfDayEdited);
        edit.setTimeOfDay(c.given);
        EXPECT_EQ(edit.timeOfDay(), c.shown) << c.given;
        EXPECT_TRUE(edited.isEmpty());
    }
    EXPECT_EQ(ScheduleTimeEdit::roundedToGrid(450), 900);
    EXPECT_EQ(ScheduleTimeEdit::roundedToGrid(449), 0);
}

// Right to left (an Arabic or Hebrew desktop) a time still reads "07:45": its text draws the same glyphs in the
// same order as left to right.
TEST(ScheduleTimeEditTest, ATimeReadsLeftToRightInARightToLeftDialog) {
    auto timeInk = [](Qt::LayoutDirection direction, int seconds) {
        QWidget dialog;
        dialog.setLayoutDirection(direction);
        ScheduleTimeEdit edit(ScheduleTimeEdit::Role::start, &dialog);
        edit.setTimeOfDay(seconds);
        edit.setGeometry(0, 0, 120, 30);
        dialog.resize(120, 30);
        dialog.show();
        auto* text = edit.findChild<QLineEdit*>();
        return text ? ink(*text) : QImage();
    };
    for (const int seconds : {7 * kHour + 45 * 60, 23 * kHour + 15 * 60, 10 * kHour}) {
        const QImage leftToRight = timeInk(Qt::LeftToRight, seconds);
        ASSERT_FALSE(leftToRight.isNull());
        EXPECT_LT(inkDifference(leftToRight, timeInk(Qt::RightToLeft, seconds)), 0.02) << seconds;
    }
}

}  // namespace
}  // namespace kestovar::ui::test
