// The Scheduler pane's commands without a widget, on a real store in a
// temporary folder: which commands are on, "add now" and its free place,
// copy, cut and paste through the pane's own clipboard, and removing with and
// without the repetitions question.
#include <gtest/gtest.h>

#include "app/ui/schedule/pane/ScheduleCommands.h"
#include "tests/app/ui/schedule/data/ScheduleTestSupport.h"

namespace kestovar::testing {
namespace {

using ui::ScheduleCommands;
using Feedback = ui::ScheduleCommands::Feedback;
using RemoveStep = ui::ScheduleCommands::RemoveStep;
using Answer = ui::ScheduleCommands::RepetitionsAnswer;

// Keeps one ScheduleCommands for the whole test, so its clipboard lasts across openCommands() and
// changes of data source.
class ScheduleCommandsTest : public ScheduleStoreTest {
protected:
    // open() comes first because it supplies the source handed to the commands. Calling this again
    // shows the seeded schedule anew, without the edits made since; the removal test relies on
    // that between its cases.
    void openCommands() {
        open();
        commands.setDataSource(source.get());
    }
    // Commands take positions in the list, not ids. A position holds only until the list changes,
    // so the set is built right where it is used.
    std::set<int> selectionAt(int day, double start) const { return {static_cast<int>(indexAt(day, start))}; }
    ScheduleCommands commands;
};

// Flags left out of a row's braces are false. Undo is expected on as soon as a schedule is shown,
// even with nothing edited, and without a schedule a selection turns nothing on.
TEST_F(ScheduleCommandsTest, CommandsAreOnByScheduleSelectionAndClipboard) {
    const struct {
        const char* name;
        bool showing, selection, clipboard;
        ui::ScheduleCommandsEnabled on;
    } cases[] = {
        {"no schedule shown", false, true, false, {}},
        {"nothing selected", true, false, false, {.add = true, .addRange = true, .removeAll = true, .undo = true}},
        {"a selection",
         true,
         true,
         false,
         {.copy = true, .cut = true, .details = true, .unlink = true, .remove = true, .add = true, .addRange = true,
          .removeAll = true, .undo = true}},
        {"something on the clipboard",
         true,
         false,
         true,
         {.paste = true, .add = true, .addRange = true, .removeAll = true, .undo = true}},
    };
    seed({schedulePeriod(mon, hm(9), hm(10))});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New commands for each case, or the clipboard filled by one case would turn paste on in
        // the next.
        ScheduleCommands fresh;
        open();
        fresh.setDataSource(source.get());
        // Copying needs a schedule, so the clipboard is filled before the source is set to what
        // the case asks for.
        if (c.clipboard) {
            ASSERT_EQ(fresh.copy(selectionAt(mon, hm(9))).feedback, Feedback::none);
        }
        // Setting the source again must leave the clipboard alone, as the last case expects paste
        // to be on afterwards.
        fresh.setDataSource(c.showing ? source.get() : nullptr);
        const auto on = fresh.enabled(c.selection);
        EXPECT_EQ(on.copy, c.on.copy);
        EXPECT_EQ(on.cut, c.on.cut);
        EXPECT_EQ(on.details, c.on.details);
        EXPECT_EQ(on.unlink, c.on.unlink);
        EXPECT_EQ(on.remove, c.on.remove);
        EXPECT_EQ(on.paste, c.on.paste);
        EXPECT_EQ(on.add, c.on.add);
        EXPECT_EQ(on.addRange, c.on.addRange);
        EXPECT_EQ(on.removeAll, c.on.removeAll);
        EXPECT_EQ(on.undo, c.on.undo);
    }
}

// Now is rounded down to its quarter hour, so 14:07 gives 14:00, and the new period lasts one
// hour. On Wednesday 10:00 lies inside 09:00-11:00, and the hour just before that period is taken.
TEST_F(ScheduleCommandsTest, AddNowTakesTheQuarterHourShownOrTheNearestFreePlace) {
    seed({schedulePeriod(wed, hm(9), hm(11))});
    openCommands();
    const struct {
        const char* name;
        int day;
        double now;
        std::string added;
    } cases[] = {
        {"a free hour at the quarter hour", tue, hm(14, 7), "Tue 14:00-15:00"},
        {"inside a period: the nearest free place", wed, hm(10), "Wed 08:00-09:00"},
        {"the repeated hour's second pass reads the same", sun, hm(2, 5), "Sun 02:00-03:00"},
    };
    // The cases share one schedule and the added periods pile up; they don't get in each other's
    // way because each falls on a different day.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = commands.addNow(c.day, c.now);
        EXPECT_EQ(outcome.feedback, Feedback::none);
        EXPECT_TRUE(outcome.edited);
        ASSERT_TRUE(outcome.scrollTo);
        EXPECT_EQ(describePeriod(source->activations()[*outcome.scrollTo]), c.added);
    }
}

// Seven periods of 24 hours leave no gap on any day, so the search for a free hour must end with a
// message instead of an overlap.
TEST_F(ScheduleCommandsTest, AFullWeekSaysSoAndAddsNothing) {
    std::vector<ActivationPeriod> week;
    for (int day = sun; day <= sat; ++day) week.push_back(schedulePeriod(day, 0, hm(24)));
    seed(week);
    openCommands();
    const auto outcome = commands.addNow(mon, hm(9));
    EXPECT_EQ(outcome.feedback, Feedback::scheduleFull);
    EXPECT_FALSE(outcome.edited);
    EXPECT_EQ(source->activations().size(), 7u);
}

TEST_F(ScheduleCommandsTest, CopyCutAndPasteGoThroughThePanesClipboard) {
    seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10))});
    seed({schedulePeriod(fri, hm(18), hm(19), true)});
    openCommands();

    // With nothing to work on, copy and paste answer with a beep. The last argument of paste marks
    // a place that was clicked, and there the same empty clipboard stays silent.
    EXPECT_EQ(commands.copy({}).feedback, Feedback::beep) << "nothing selected";
    EXPECT_EQ(commands.paste(std::nullopt, std::nullopt, false).feedback, Feedback::beep) << "nothing to paste";
    EXPECT_EQ(commands.paste(std::nullopt, std::nullopt, true).feedback, Feedback::none) << "quiet at a clicked place";

    EXPECT_EQ(commands.copy(selectionAt(fri, hm(18))).feedback, Feedback::none);
    // A given day and time win over the copied ones: the period from Friday 18:00 lands on
    // Saturday 07:00 and keeps its length of an hour.
    const auto pasted = commands.paste(sat, hm(7), false);
    EXPECT_TRUE(pasted.edited);
    ASSERT_TRUE(pasted.scrollTo);
    EXPECT_EQ(describePeriod(source->activations()[*pasted.scrollTo]), "Sat 07:00-08:00");
    // The type is checked by itself because the described text is the same for a force-off period
    // and an ordinary one.
    EXPECT_EQ(source->activations()[*pasted.scrollTo].activationType, 1) << "a copy keeps force off";

    // Cut takes the whole repetition without asking; the clipboard keeps it for pasting again.
    const auto cut = commands.cut(selectionAt(mon, hm(9)));
    EXPECT_TRUE(cut.edited);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Fri 18:00-19:00", "Sat 07:00-08:00"}));
    // Without a place, paste goes back to the copied days and times, which the cut has just freed.
    EXPECT_TRUE(commands.paste(std::nullopt, std::nullopt, false).edited);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 09:00-10:00 R", "Tue 09:00-10:00 R", "Fri 18:00-19:00",
                                                             "Sat 07:00-08:00"}))
        << "back with its repetition";
    // Monday 09:00 is taken now, so this paste adds a single period at 08:00 without the R of a
    // repetition, and Tuesday gets nothing new.
    EXPECT_TRUE(commands.paste(std::nullopt, std::nullopt, false).edited);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 08:00-09:00", "Mon 09:00-10:00 R", "Tue 09:00-10:00 R",
                                                             "Fri 18:00-19:00", "Sat 07:00-08:00"}))
        << "pasted again: the nearest free place";

    // The clipboard outlives the schedule shown.
    commands.setDataSource(nullptr);
    EXPECT_TRUE(commands.clipboard());
}

// Removal takes two steps when the selection is part of a repetition: removeSelection() changes
// nothing and asks, then answerRemoveRepetitions() does the work. The answer names row ids because
// positions may have shifted while the question was open.
TEST_F(ScheduleCommandsTest, RemovingAsksOnlyAboutRepetitionsAndActsOnTheAnswerByIds) {
    const auto group = seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10)),
                                  schedulePeriod(wed, hm(9), hm(10))});
    seed({schedulePeriod(fri, hm(18), hm(19))});
    const struct {
        const char* name;
        Answer answer;
        std::vector<std::string> left;
    } answers[] = {
        {"all", Answer::all, {"Fri 18:00-19:00"}},
        {"selected", Answer::selected, {"Tue 09:00-10:00 R", "Wed 09:00-10:00 R", "Fri 18:00-19:00"}},
        {"cancel", Answer::cancel, {"Mon 09:00-10:00 R", "Tue 09:00-10:00 R", "Wed 09:00-10:00 R", "Fri 18:00-19:00"}},
    };
    for (const auto& c : answers) {
        SCOPED_TRACE(c.name);
        // Brings back all four seeded periods, so each answer starts from the same schedule.
        openCommands();
        EXPECT_EQ(commands.removeSelection({}), RemoveStep::beep);
        ASSERT_EQ(commands.removeSelection(selectionAt(mon, hm(9))), RemoveStep::askAboutRepetitions);
        EXPECT_EQ(source->activations().size(), 4u) << "nothing removed before the answer";
        // The first id is Monday's, so "selected" takes Monday alone and leaves Tuesday and
        // Wednesday linked, while "all" takes the three of them.
        commands.answerRemoveRepetitions({group[0]}, c.answer);
        EXPECT_EQ(scheduleOf(*source), c.left);
    }

    openCommands();
    EXPECT_EQ(commands.removeSelection(selectionAt(fri, hm(18))), RemoveStep::removed) << "no repetition: no question";
    EXPECT_EQ(source->activations().size(), 3u);
    // An answer about periods that went meanwhile removes nothing else.
    commands.answerRemoveRepetitions({9999}, Answer::all);
    EXPECT_EQ(source->activations().size(), 3u);
}

}  // namespace
}  // namespace kestovar::testing
