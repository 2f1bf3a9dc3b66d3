// The range assistant offscreen on the manual clock with a recording
// delegate: day choices in the calendar's week, the stored profile name, the
// warnings, and that only periods really added close it as a success.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListView>
#include <QMessageBox>
#include <deque>
#include <utility>
#include <vector>

#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"
#include "platform/dispatch/Clock.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Monday 14 December 2026, 09:07 UTC.
constexpr double kMondayMorning = 818932020;
// The same day at 23:53.
constexpr double kMondayLate = 818985180;

// Records each request together with its removal flag and hands out the queued answers in order,
// so a test can script a first answer and the answer to the repeated request.
class RecordingRangeDelegate : public RangeAssistantDelegate {
public:
    RangeAnswer addActivationRange(const RangeRequest& request, bool removingIntersections) override {
        calls.emplace_back(request, removingIntersections);
        // With nothing queued, the request counts as one added period. Tests that only look at the
        // request need no script, and their assistant closes as accepted.
        if (answers.empty()) return {RangeAnswer::Kind::added, 1, {}};
        RangeAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<std::pair<RangeRequest, bool>> calls;
    std::deque<RangeAnswer> answers;
};

class RangeAssistantTest : public ::testing::Test {
protected:
    std::unique_ptr<RangeAssistantDialog> makeAssistant(double now = kMondayMorning) {
        // Must come before the dialog is built, since the time fields are filled from the clock
        // during construction.
        clock->setNow(Date::sinceReferenceDate(now));
        RangeAssistantEnvironment env;
        env.delegate = &delegate;
        env.profileNames = [] { return std::vector<std::string>{"Work", "___KVNoProfile"}; };
        // Reads the fixture's flag when the function is called, so a test sets `alwaysOn` without
        // touching the environment.
        env.alwaysOn = [this] { return alwaysOn; };
        // The 2 makes Monday the first day of the week, in the same numbering where Sunday is 1.
        // The row positions used throughout these tests rest on it.
        env.calendar = Calendar::fixed("UTC", 2);
        auto assistant = std::make_unique<RangeAssistantDialog>(std::move(env));
        assistant->show();
        processAll();
        return assistant;
    }

    static QMessageBox* alertOf(RangeAssistantDialog& assistant) { return assistant.shownAlert(); }

    static void answer(QMessageBox* box, const QString& button) {
        // A failed assertion here leaves only this helper; the calling test goes on after it.
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                // Returns straight after the click, because the click may close the box whose
                // buttons are being walked. processAll lets what follows happen first, such as a
                // repeated request or a second alert.
                b->click();
                processAll();
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    ScopedManualClock clock;
    RecordingRangeDelegate delegate;
    bool alwaysOn = false;
};

TEST_F(RangeAssistantTest, TheDaysFollowTheCalendarsWeekAndMapToTheirWeekdays) {
    auto assistant = makeAssistant();
    QComboBox* first = assistant->enableDay();
    // Four rows come before the seven days, so the days take rows 4 to 10, here Monday to Sunday.
    ASSERT_EQ(first->count(), 11);
    EXPECT_EQ(first->itemText(0), QStringLiteral("On weekdays"));
    EXPECT_EQ(first->itemText(4), QLocale().standaloneDayName(Qt::Monday));
    EXPECT_EQ(first->itemText(10), QLocale().standaloneDayName(Qt::Sunday));
    // Sunday (the last of a week from Monday) is the choice 4, Saturday 10.
    first->setCurrentIndex(10);
    // Row and choice numbers differ: row 10 is choice 4 and row 9 is choice 10. A row number
    // passed on unmapped would fail both checks.
    EXPECT_EQ(assistant->request()->startDay, static_cast<RangeDayChoice>(4));
    first->setCurrentIndex(9);
    EXPECT_EQ(assistant->request()->startDay, static_cast<RangeDayChoice>(10));
}

TEST_F(RangeAssistantTest, ARangeMirrorsItselfAndASingleDayOpensTheLastDay) {
    auto assistant = makeAssistant();
    QComboBox* first = assistant->enableDay();
    QComboBox* last = assistant->disableDay();
    // isRowHidden belongs to QListView, so the pop-up's view has to be one for the row checks
    // below.
    auto* lastList = qobject_cast<QListView*>(last->view());
    ASSERT_TRUE(lastList);
    first->setCurrentIndex(1);
    EXPECT_FALSE(last->isEnabled());
    EXPECT_EQ(last->currentIndex(), 1);
    assistant->okButton()->click();
    processAll();
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The mirrored row must reach the delegate too: a range is sent as both first and last day.
    EXPECT_EQ(delegate.calls[0].first.startDay, RangeDayChoice::weekends);
    EXPECT_EQ(delegate.calls[0].first.endDay, RangeDayChoice::weekends);

    auto again = makeAssistant();
    again->enableDay()->setCurrentIndex(6);  // Wednesday
    EXPECT_TRUE(again->disableDay()->isEnabled());
    // The last day had mirrored a range row. A single first day can't end on a range, so the
    // selection moves to row 4, the first real day.
    EXPECT_EQ(again->disableDay()->currentIndex(), 4) << "the first day of the week";
    auto* list = qobject_cast<QListView*>(again->disableDay()->view());
    // Rows 0 to 3, those before the days, are hidden while a single day is chosen.
    for (int row = 0; row < 4; ++row) {
        EXPECT_TRUE(list->isRowHidden(row)) << row;
    }
    // Back to a range: the hidden rows return, and the last day mirrors row 2 again.
    again->enableDay()->setCurrentIndex(2);  // every day
    for (int row = 0; row < 4; ++row) {
        EXPECT_FALSE(list->isRowHidden(row)) << row;
    }
    EXPECT_FALSE(again->disableDay()->isEnabled());
    EXPECT_EQ(again->disableDay()->currentIndex(), 2);
}

// The Days row holds one pop-up for a range of days and two, first and last, for a single first day: a
// disabled last day that only repeats the range is not shown at all.
TEST_F(RangeAssistantTest, TheDaysRowShowsTheLastDayOnlyForASingleFirstDay) {
    auto assistant = makeAssistant();
    const auto shownDayPopUps = [&assistant] {
        int shown = 0;
        for (QComboBox* popUp : {assistant->enableDay(), assistant->disableDay()})
            if (popUp->isVisibleTo(assistant.get())) ++shown;
        return shown;
    };
    EXPECT_EQ(shownDayPopUps(), 1) << "opened on weekdays";
    struct Case {
        int firstPosition;
        int shown;
    };
    // Weekends, a day, every day, another day, then weekdays again: back and forth between both kinds.
    const Case cases[] = {{1, 1}, {6, 2}, {2, 1}, {10, 2}, {4, 2}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstPosition);
        assistant->enableDay()->setCurrentIndex(c.firstPosition);
        processAll();
        EXPECT_EQ(shownDayPopUps(), c.shown);
        EXPECT_TRUE(assistant->enableDay()->isVisibleTo(assistant.get()));
        // What OK asks for is unchanged: a range passes itself twice.
        ASSERT_TRUE(assistant->request());
        if (c.shown == 1) {
            EXPECT_EQ(assistant->request()->endDay, assistant->request()->startDay);
        }
    }
}

TEST_F(RangeAssistantTest, TheProfileGoesByItsStoredNameAndForceOffHasNone) {
    struct Case {
        const char* name;
        int type;
        int profilePosition;
        std::optional<std::string> expected;
    };
    // Rows 2 and 3 are the two names from makeAssistant's list, "Work" and the default profile;
    // row 0 is "Automatic" and gives no name.
    const Case cases[] = {
        {"automatic", 0, 0, std::nullopt},
        {"work", 0, 2, "Work"},
        // "Default" is the default profile, not Automatic.
        {"default", 0, 3, "___KVNoProfile"},
        {"forceOff", 1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto assistant = makeAssistant();
        // The profile is picked before the type. In the forceOff case "Work" is therefore already
        // selected when the type changes, and the request must still carry no name.
        assistant->profilePopUp()->setCurrentIndex(c.profilePosition);
        assistant->activationTypePicker()->setCurrentIndex(c.type);
        EXPECT_EQ(assistant->profilePopUp()->isEnabled(), c.type == 0);
        assistant->okButton()->click();
        processAll();
        ASSERT_EQ(delegate.calls.size(), 1u);
        EXPECT_EQ(delegate.calls[0].first.profileName, c.expected);
        EXPECT_EQ(delegate.calls[0].first.forceOff, c.type == 1);
        // A first request never allows removal; that takes a Continue in the intersection warning.
        EXPECT_FALSE(delegate.calls[0].second);
        EXPECT_EQ(assistant->result(), QDialog::Accepted);
    }
    // Back to force on: enabled again, on "Automatic".
    auto assistant = makeAssistant();
    assistant->activationTypePicker()->setCurrentIndex(1);
    // While force off is chosen the pop-up has no selection at all, so "Work" or "Automatic" can't
    // be read as applying.
    EXPECT_EQ(assistant->profilePopUp()->currentIndex(), -1);
    assistant->activationTypePicker()->setCurrentIndex(0);
    EXPECT_TRUE(assistant->profilePopUp()->isEnabled());
    EXPECT_EQ(assistant->profilePopUp()->currentIndex(), 0);
}

TEST_F(RangeAssistantTest, TheTimesStartAtThePresentQuarterHourAndEndWithinTheDay) {
    auto morning = makeAssistant(kMondayMorning);
    // 09:07 is 32820 s, or 36 full quarter hours and a bit; 36 * 900 gives 32400, which is 09:00.
    // The end is one hour later.
    EXPECT_EQ(morning->enableTime()->timeOfDay(), 9 * 3600);
    EXPECT_EQ(morning->disableTime()->timeOfDay(), 10 * 3600);
    // At 23:53 no 00:00-00:00 period: 23:45 to the end of the day.
    auto late = makeAssistant(kMondayLate);
    // 23:53 is 85980 s, and 95 full quarters make 85500, or 23:45. Rounding to the nearest quarter
    // would give 24:00 instead. One hour on would be 89100, past the day, so the end stops at
    // 86400.
    EXPECT_EQ(late->enableTime()->timeOfDay(), 23 * 3600 + 2700);
    EXPECT_EQ(late->disableTime()->timeOfDay(), 24 * 3600);
    late->okButton()->click();
    processAll();
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The capped end must go out as 86400 and not wrap to 0, which would lie before the start.
    EXPECT_EQ(delegate.calls[0].first.startTime, 23 * 3600 + 2700);
    EXPECT_EQ(delegate.calls[0].first.endTime, 86400);
}

TEST_F(RangeAssistantTest, TheTimesStartFromTheGivenClockOnTheWallOfTheGivenZone) {
    // The process clock says Monday morning; the assistant's own clock a day the clocks change in Berlin.
    clock->setNow(Date::sinceReferenceDate(kMondayMorning));
    // Seconds since local midnight would mislead on these days. At 03:20 after the jump only 2 h
    // 20 min have passed, which would give 02:15 and not 03:15. In the second pass of 02:20, 3 h
    // 20 min have passed, and at 22:05 on the long day 23 h 5 min. The fields must follow what a
    // wall clock shows.
    const struct {
        const char* name;
        double unix;
        double start;
    } cases[] = {
        {"31 March 2024, 03:20 just after the jump", 1711848000, 3 * 3600 + 900},
        {"27 October 2024, 02:20 in the first pass", 1729988400, 2 * 3600 + 900},
        {"27 October 2024, 02:20 in the second pass", 1729992000, 2 * 3600 + 900},
        {"27 October 2024, 22:05 on the long day", 1730063100, 22 * 3600},
    };
    for (const auto& c : cases) {
        const auto own = std::make_shared<ManualClock>(Date::sinceUnixEpoch(c.unix));
        RangeAssistantEnvironment env;
        env.delegate = &delegate;
        env.profileNames = [] { return std::vector<std::string>{}; };
        env.calendar = Calendar::fixed("Europe/Berlin", 2);
        // A clock given in the environment wins over the process clock, which still says December.
        env.clock = own;
        RangeAssistantDialog assistant(std::move(env));
        // The assistant is never shown here, so the times have to be in place once it is built.
        EXPECT_EQ(assistant.enableTime()->timeOfDay(), c.start) << c.name;
        EXPECT_EQ(assistant.disableTime()->timeOfDay(), c.start + 3600) << c.name;
    }
}

TEST_F(RangeAssistantTest, AFailureIsSaidAsSuchAndNeverAskedAboutAsAnIntersection) {
    // Only one answer is queued. A second request would get the default "added" and close the
    // assistant as a success, which the checks below would catch.
    delegate.answers.push_back({RangeAnswer::Kind::failed, 0, "disk I/O error"});
    auto assistant = makeAssistant();
    assistant->okButton()->click();
    processAll();
    QMessageBox* box = alertOf(*assistant);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("The activations could not be added."));
    // The delegate's message is passed on word for word, below the assistant's own sentence.
    EXPECT_EQ(box->informativeText(), QStringLiteral("disk I/O error"));
    answer(box, QStringLiteral("OK"));
    EXPECT_EQ(delegate.calls.size(), 1u) << "not asked again with removal";
    EXPECT_TRUE(assistant->isVisible()) << "the assistant stays open with its values";
    EXPECT_NE(assistant->result(), QDialog::Accepted);
}

TEST_F(RangeAssistantTest, IntersectionsAreAskedAboutAndOnlyAddedPeriodsCloseTheAssistant) {
    struct Case {
        const char* name;
        const char* choice;
        RangeAnswer secondAnswer;
        size_t calls;
        bool accepted;
        bool failureShown;
    };
    // The Cancel case has an empty second answer because its single request never gets that far.
    const Case cases[] = {
        {"cancelKeepsItOpen", "Cancel", {}, 1, false, false},
        {"continueAdds", "Continue", {RangeAnswer::Kind::added, 5, {}}, 2, true, false},
        // A Continue that added nothing is no success.
        {"continueAddingNothing", "Continue", {RangeAnswer::Kind::added, 0, {}}, 2, false, true},
        {"continueFailing", "Continue", {RangeAnswer::Kind::failed, 0, "locked"}, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        // Every case starts with an intersection, which opens the question; the second answer is
        // used only if Continue leads to a second request.
        delegate.answers = {{RangeAnswer::Kind::intersects, 0, {}}, c.secondAnswer};
        auto assistant = makeAssistant();
        assistant->okButton()->click();
        processAll();
        QMessageBox* box = alertOf(*assistant);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Do you want to remove intersecting activations?"));
        answer(box, QString::fromLatin1(c.choice));
        ASSERT_EQ(delegate.calls.size(), c.calls);
        if (c.calls == 2) {
            EXPECT_TRUE(delegate.calls[1].second) << "asked again with removal allowed";
            // The repeat differs in the removal flag alone: days, times and profile must be those
            // the user was asked about.
            EXPECT_EQ(delegate.calls[1].first, delegate.calls[0].first);
        }
        EXPECT_EQ(assistant->result() == QDialog::Accepted, c.accepted);
        // The window closes exactly when periods were added. After Cancel, a failure or zero added
        // periods it stays open for another try.
        EXPECT_EQ(assistant->isVisible(), !c.accepted);
        // Fetched again, since the answered question may have been followed by a failure alert;
        // null means that no alert is up.
        QMessageBox* failure = alertOf(*assistant);
        EXPECT_EQ(failure != nullptr, c.failureShown);
        if (failure) answer(failure, QStringLiteral("OK"));
        // Drops the second answer that the Cancel case leaves in the queue.
        delegate.answers.clear();
    }
}

TEST_F(RangeAssistantTest, ForcingOffWhileAlwaysOnAsksFirst) {
    struct Case {
        const char* name;
        bool alwaysOn;
        int type;
        const char* choice;  // none: no warning expected
        size_t calls;
    };
    // The warning needs both conditions, always on and force off. The last two rows each lack one
    // of them and must go through with no question.
    const Case cases[] = {
        {"cancelAddsNothing", true, 1, "Cancel", 0},
        {"continueAdds", true, 1, "Continue", 1},
        {"notAlwaysOn", false, 1, nullptr, 1},
        {"forceOnNeverAsks", true, 0, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        alwaysOn = c.alwaysOn;
        auto assistant = makeAssistant();
        assistant->activationTypePicker()->setCurrentIndex(c.type);
        assistant->okButton()->click();
        processAll();
        if (c.choice) {
            QMessageBox* box = alertOf(*assistant);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(),
                      QStringLiteral("Force off will override the 'Keep Kestovar switched on at all times' setting"));
            // Checked while the box is still open. An assistant that asked the delegate first and
            // warned afterwards would pass the final count for Continue but fail here.
            EXPECT_TRUE(delegate.calls.empty()) << "nothing is added before the answer";
            answer(box, QString::fromLatin1(c.choice));
        } else {
            EXPECT_EQ(alertOf(*assistant), nullptr);
        }
        // On Continue the empty queue answers "added", so one request is enough and no further
        // alert follows.
        EXPECT_EQ(delegate.calls.size(), c.calls);
    }
}

TEST_F(RangeAssistantTest, WithoutADelegateNothingIsAddedAndNothingReadsAsSuccess) {
    clock->setNow(Date::sinceReferenceDate(kMondayMorning));
    // The delegate, the profile names and the always-on function are all left unset. Calling an
    // empty std::function throws, so the assistant has to check for each before use.
    RangeAssistantEnvironment env;
    env.calendar = Calendar::fixed("UTC", 2);
    RangeAssistantDialog assistant(std::move(env));
    assistant.show();
    assistant.okButton()->click();
    processAll();
    // OK without a delegate must end in an alert, not in a silent close that looks like success.
    ASSERT_TRUE(assistant.shownAlert());
    answer(assistant.shownAlert(), QStringLiteral("OK"));
    EXPECT_NE(assistant.result(), QDialog::Accepted);
    // Once the alert is dismissed, Cancel must still work and end the dialog as rejected.
    assistant.cancelButton()->click();
    EXPECT_EQ(assistant.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace kestovar::ui::test
