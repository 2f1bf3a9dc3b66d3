// Repetitions, ranges, removals and the clipboard: whole groups, one undo per action.
#include "ScheduleTestSupport.h"

namespace kestovar::testing {
namespace {

using RepetitionTest = ScheduleStoreTest;
using Repeat = ActivationPeriod::RepeatType;

// Builds the lines scheduleOf is expected to give. The days are listed from Sunday because
// scheduleOf gives them in that order, and kind is the suffix with its leading space: " R", " G",
// or nothing for an unlinked period.
std::vector<std::string> dailyLines(double start, double end, const char* kind, std::vector<int> days = {}) {
    if (days.empty()) days = {sun, mon, tue, wed, thu, fri, sat};
    std::vector<std::string> lines;
    for (const int day : days) {
        ActivationPeriod period = schedulePeriod(day, start, end);
        lines.push_back(describePeriod(period) + kind);
    }
    return lines;
}

// The chosen Monday stays at index 0 as the head, and the copies take over its type and profile
// and point to it through parentRowId.
TEST_F(RepetitionTest, RepeatingEveryDayMakesSixLinkedCopies) {
    const auto home = seedProfile("Home");
    auto monday = schedulePeriod(mon, hm(9), hm(10), true);
    monday.profileRowId = home;
    seed({monday});
    open();
    const auto outcome = source->setRepeatType(Repeat::everyDay, 0, false);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.index, 0u);
    EXPECT_EQ(scheduleOf(*source), dailyLines(hm(9), hm(10), " R"));
    const auto head = source->activations()[0];
    EXPECT_FALSE(head.parentRowId);
    for (const auto& period : source->activations()) {
        EXPECT_EQ(period.repeatType, 1);
        EXPECT_EQ(period.activationType, 1);
        EXPECT_EQ(period.profileRowId, home);
        if (period.rowId != head.rowId) {
            EXPECT_EQ(period.parentRowId, head.rowId);
        }
    }
    // Asked again: nothing to do, no further undo step.
    EXPECT_TRUE(source->setRepeatType(Repeat::everyDay, 3, false).applied);
    session->undo();
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 09:00-10:00"}));
    EXPECT_FALSE(session->canUndo()) << "one undo per action";
}

// Tuesday's 09:30-11:00 overlaps the copy planned for 09:00-10:00, while Wednesday's 10:00-11:00
// only touches it. One overlap is enough to refuse the whole repetition unless removal is asked
// for.
TEST_F(RepetitionTest, PeriodsInTheWayAreRemovedOnlyWhenAsked) {
    seed({schedulePeriod(tue, hm(9, 30), hm(11)), schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(wed, hm(10), hm(11))});
    open();
    const auto before = source->activations();
    const auto refused = source->setRepeatType(Repeat::everyDay, 1, false);
    EXPECT_FALSE(refused.applied);
    EXPECT_EQ(refused.index, 1u);
    EXPECT_EQ(source->activations(), before);
    EXPECT_FALSE(session->canUndo());

    const auto removing = source->setRepeatType(Repeat::everyDay, 1, true);
    EXPECT_TRUE(removing.applied);
    // Removing a period that stands earlier in the list shifts the chosen one from 1 to 0, so
    // callers have to go on with the returned index and not with the one they passed.
    EXPECT_EQ(removing.index, 0u) << "the removed Tuesday period stood before it";
    auto expected = dailyLines(hm(9), hm(10), " R");
    // Sunday to Wednesday at 09:00 take places 0 to 3, so Wednesday's later period belongs at 4.
    expected.insert(expected.begin() + 4, "Wed 10:00-11:00");  // touching only
    EXPECT_EQ(scheduleOf(*source), expected);

    session->undo();
    EXPECT_EQ(source->activations(), before) << "one undo brings back the removed period too";
}

// For a repetition, going back to no repeat removes the other members, Monday and Wednesday here,
// and clears the link of the one that stays.
TEST_F(RepetitionTest, NoRepetitionKeepsOnlyTheChosenDay) {
    seed({schedulePeriod(sat, hm(20), hm(21))});
    seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10)), schedulePeriod(wed, hm(9), hm(10))});
    open();
    // Monday stands before Tuesday in the list and goes, so the period is looked up afterwards by
    // the index in the outcome.
    const auto outcome = source->setRepeatType(Repeat::none, indexAt(tue, hm(9)), false);
    EXPECT_TRUE(outcome.applied);
    ASSERT_TRUE(outcome.index);
    EXPECT_EQ(describePeriod(source->activations()[*outcome.index]), "Tue 09:00-10:00");
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Tue 09:00-10:00", "Sat 20:00-21:00"}));
    EXPECT_EQ(source->activations()[*outcome.index].repeatType, 0);
    EXPECT_FALSE(source->activations()[*outcome.index].parentRowId);
}

// A range is treated differently from a repetition: the chosen piece becomes a period of its own
// and the other pieces stay. Monday is the head here, so Tuesday and Wednesday also have to be
// linked to each other anew to remain a range.
TEST_F(RepetitionTest, NoRepetitionTakesARangeMemberOutOfItsRange) {
    seedGroup({schedulePeriod(mon, hm(8), hm(24)), schedulePeriod(tue, 0, hm(24)), schedulePeriod(wed, 0, hm(18))},
              Repeat::range);
    open();
    const auto outcome = source->setRepeatType(Repeat::none, indexAt(mon, hm(8)), false);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(scheduleOf(*source),
              (std::vector<std::string>{"Mon 08:00-24:00", "Tue 00:00-24:00 G", "Wed 00:00-18:00 G"}));
}

// With an end earlier than the start, a weekday gets one piece from 00:00 to 06:00 and one from
// 22:00 to 24:00. Pieces with the same hours are linked, which gives two repetitions of five and
// not one group of ten.
TEST_F(RepetitionTest, DailyRangesAcrossMidnightGiveTwoGroups) {
    open();
    const auto outcome =
        source->addRange(RangeDayChoice::weekdays, RangeDayChoice::weekdays, false, std::nullopt, false, hm(22), hm(6));
    EXPECT_FALSE(outcome.refusal);
    EXPECT_EQ(outcome.added.size(), 10u);
    const std::vector<int> weekdays{mon, tue, wed, thu, fri};
    auto early = dailyLines(0, hm(6), "", weekdays);
    auto late = dailyLines(hm(22), hm(24), "", weekdays);
    // The lines in groupsOf carry no kind suffix, so the expected ones are built with an empty
    // one.
    EXPECT_EQ(groupsOf(*source), (std::set<std::set<std::string>>{{early.begin(), early.end()}, {late.begin(), late.end()}}));
    for (const auto& period : source->activations()) {
        EXPECT_EQ(source->linkKind(period), LinkKind::repetition);
    }
    // The early parts share their time: resizing one resizes all five.
    EXPECT_EQ(source->setEndTime(hm(7), indexAt(wed, 0)).size(), 5u);
    EXPECT_FALSE(session->canRedo());
    // The first undo takes back the resize, the second the range with its ten periods.
    session->undo();
    session->undo();
    EXPECT_TRUE(source->activations().empty()) << "the range was one undo step";
}

// Pieces are rounded, cut at midnight and dropped when they have no length, and the rest is linked
// only if more than one remains of a kind. Tuesday 23:00 to Wednesday 00:00 leaves nothing on
// Wednesday, so Tuesday's hour stands alone without a suffix.
TEST_F(RepetitionTest, RangesAndTheirPieces) {
    const auto home = seedProfile("Home");
    const struct {
        RangeDayChoice from, to;
        double start, end;
        std::vector<std::string> expected;
    } cases[] = {
        {RangeDayChoice::monday, RangeDayChoice::wednesday, hm(8), hm(18),
         {"Mon 08:00-24:00 G", "Tue 00:00-24:00 G", "Wed 00:00-18:00 G"}},
        {RangeDayChoice::friday, RangeDayChoice::monday, hm(20), hm(8),
         {"Sun 00:00-24:00 G", "Mon 00:00-08:00 G", "Fri 20:00-24:00 G", "Sat 00:00-24:00 G"}},
        {RangeDayChoice::monday, RangeDayChoice::monday, hm(22), hm(6), {"Mon 00:00-06:00", "Mon 22:00-24:00"}},
        {RangeDayChoice::everyDay, RangeDayChoice::everyDay, hm(8), hm(8), dailyLines(hm(8), hm(8, 15), " R")},
        {RangeDayChoice::everyDay, RangeDayChoice::everyDay, hm(23, 53), hm(23, 53), dailyLines(hm(23, 45), hm(24), " R")},
        // From 23:00 to midnight: nothing of zero length.
        {RangeDayChoice::weekends, RangeDayChoice::weekends, hm(23), 0, {"Sun 23:00-24:00 R", "Sat 23:00-24:00 R"}},
        {RangeDayChoice::tuesday, RangeDayChoice::wednesday, hm(23), 0, {"Tue 23:00-24:00"}},
        {RangeDayChoice::tuesday, RangeDayChoice::thursday, hm(23), hm(24),
         {"Tue 23:00-24:00 G", "Wed 00:00-24:00 G", "Thu 00:00-24:00 G"}},
    };
    // Friday to Monday runs over the end of the week, and its pieces are listed from Sunday. Equal
    // start and end give the shortest period: 08:00 to 08:00 becomes 08:00-08:15, and 23:53 rounds
    // to 24:00, where no room is left, so the start moves back to 23:45.
    for (const auto& c : cases) {
        // Opening again drops the unsaved range of the row before, so a row starts from an empty
        // week.
        open();
        const auto outcome = source->addRange(c.from, c.to, true, std::string("Home"), false, c.start, c.end);
        EXPECT_FALSE(outcome.refusal) << c.expected.front();
        EXPECT_EQ(scheduleOf(*source), c.expected);
        EXPECT_EQ(outcome.added.size(), c.expected.size());
        for (const auto& period : source->activations()) {
            EXPECT_EQ(period.activationType, 1);
            EXPECT_EQ(period.profileRowId, home);
            EXPECT_GE(period.duration, ScheduleViewDataSource::minimumDuration);
        }
    }
}

// Two kinds of refusal are told apart: invalid for days or times that make no range, such as a
// single day paired with the weekdays or an end at 25:00, and intersections for a proper range
// with periods in its way.
TEST_F(RepetitionTest, ARangeRefusesWhatItCannotBeAndWhatIsInTheWay) {
    seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10))});
    seed({schedulePeriod(wed, hm(12), hm(13))});
    open();
    const auto before = source->activations();
    const struct {
        RangeDayChoice from, to;
        double start, end;
        RangeRefusal refusal;
    } cases[] = {
        {RangeDayChoice::separator, RangeDayChoice::monday, hm(8), hm(9), RangeRefusal::invalid},
        {RangeDayChoice::monday, RangeDayChoice::weekdays, hm(8), hm(9), RangeRefusal::invalid},
        {RangeDayChoice::monday, RangeDayChoice::monday, -hm(2), hm(9), RangeRefusal::invalid},
        {RangeDayChoice::monday, RangeDayChoice::monday, hm(8), hm(25), RangeRefusal::invalid},
        {static_cast<RangeDayChoice>(11), RangeDayChoice::monday, hm(8), hm(9), RangeRefusal::invalid},
        {RangeDayChoice::weekdays, RangeDayChoice::weekdays, hm(12, 30), hm(14), RangeRefusal::intersections},
        {RangeDayChoice::tuesday, RangeDayChoice::wednesday, hm(20), hm(12, 30), RangeRefusal::intersections},
    };
    // A range is checked as a whole: weekdays from 12:30 to 14:00 fail on Wednesday's 12:00-13:00
    // alone, and no piece is added on the four free days.
    for (const auto& c : cases) {
        const auto outcome = source->addRange(c.from, c.to, false, std::nullopt, false, c.start, c.end);
        EXPECT_EQ(outcome.refusal, c.refusal) << c.start;
        EXPECT_TRUE(outcome.added.empty());
        EXPECT_EQ(source->activations(), before);
    }
    EXPECT_FALSE(session->canUndo());

    // Asked again removing: Wednesday's period goes, one undo brings it back.
    const auto outcome = source->addRange(RangeDayChoice::tuesday, RangeDayChoice::wednesday, false, std::nullopt,
                                          true, hm(20), hm(12, 30));
    EXPECT_FALSE(outcome.refusal);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 09:00-10:00 R", "Tue 09:00-10:00 R",
                                                             "Tue 20:00-24:00 G", "Wed 00:00-12:30 G"}));
    session->undo();
    EXPECT_EQ(source->activations(), before);
    EXPECT_FALSE(session->canUndo());
}

// A single call changes three groups in different ways: the group of three loses its head, one
// pair loses its head and the other pair its child. A group left with one member must stop being a
// group, whichever member that is.
TEST_F(RepetitionTest, RemovingAHeadRelinksTheRest) {
    const auto three = seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10)),
                                  schedulePeriod(wed, hm(9), hm(10))});
    const auto pair = seedGroup({schedulePeriod(mon, hm(12), hm(13)), schedulePeriod(tue, hm(12), hm(13))});
    const auto other = seedGroup({schedulePeriod(mon, hm(15), hm(16)), schedulePeriod(tue, hm(15), hm(16))});
    seed({schedulePeriod(sat, hm(9), hm(10))});
    open();
    // With checkOnly the result tells whether the removal can go ahead without a choice about
    // linked periods: true for the lone Saturday, false as soon as a group member is among the
    // indexes.
    EXPECT_TRUE(source->removeItems({indexAt(sat, hm(9))}, RemovalScope::checkOnly));
    EXPECT_FALSE(source->removeItems({indexAt(sat, hm(9)), indexAt(mon, hm(9))}, RemovalScope::checkOnly));
    EXPECT_EQ(source->activations().size(), 8u) << "checking removes nothing";

    EXPECT_TRUE(source->removeItems({indexAt(mon, hm(9)), indexAt(mon, hm(12)), indexAt(tue, hm(15))},
                                    RemovalScope::selected));
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 15:00-16:00", "Tue 09:00-10:00 R",
                                                             "Tue 12:00-13:00", "Wed 09:00-10:00 R",
                                                             "Sat 09:00-10:00"}));
    // Tuesday, the first child, moves up: it loses its parent but keeps the repeat type, and
    // Wednesday now points to it.
    const auto* newHead = session->period(three[1]);
    EXPECT_FALSE(newHead->parentRowId);
    EXPECT_EQ(newHead->repeatType, 1);
    EXPECT_EQ(session->period(three[2])->parentRowId, three[1]);
    EXPECT_EQ(session->period(pair[1])->repeatType, 0) << "left alone";
    EXPECT_EQ(session->period(other[0])->repeatType, 0) << "a head without children";

    session->undo();
    EXPECT_EQ(source->activations().size(), 8u) << "one undo for the removal";
    EXPECT_FALSE(session->canUndo());
}

// Unlinking changes more than the period asked about. When the head leaves, the next member
// becomes head and the third has to point to it, so three indexes come back; the list itself keeps
// its order and length.
TEST_F(RepetitionTest, UnlinkingKeepsThePeriodAndRelinksTheRest) {
    const auto three = seedGroup({schedulePeriod(mon, hm(9), hm(10)), schedulePeriod(tue, hm(9), hm(10)),
                                  schedulePeriod(wed, hm(9), hm(10))});
    const auto range = seedGroup({schedulePeriod(thu, hm(20), hm(24)), schedulePeriod(fri, 0, hm(6))},
                                 ActivationPeriod::RepeatType::range);
    open();
    const auto head = indexAt(mon, hm(9));
    EXPECT_EQ(source->unlinkItem(head).size(), 3u);
    EXPECT_EQ(source->indexOf(three[0]), head) << "the same period, in the same place";
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 09:00-10:00", "Tue 09:00-10:00 R",
                                                             "Wed 09:00-10:00 R", "Thu 20:00-24:00 G",
                                                             "Fri 00:00-06:00 G"}));
    EXPECT_EQ(session->period(three[2])->parentRowId, three[1]);
    // A period without a link gives an empty set, so repeating the call does no harm.
    EXPECT_EQ(source->unlinkItem(head), IndexSet{}) << "not linked any more";

    // When one of two leaves, the other cannot be a group on its own, so both lose their link and
    // both indexes are returned.
    EXPECT_EQ(source->unlinkItem(indexAt(fri, 0)).size(), 2u);
    EXPECT_EQ(session->period(range[0])->repeatType, 0);
    EXPECT_EQ(session->period(range[1])->repeatType, 0);
    session->undo();
    EXPECT_EQ(source->linkKind(*session->period(range[1])), LinkKind::range) << "one undo per unlink";
}

// Thursday is a child, not the head, and still the seven days go: the scope all finds the group
// from whichever member was chosen.
TEST_F(RepetitionTest, RemovingAllTakesTheWholeGroup) {
    std::vector<ActivationPeriod> week;
    for (int day = sun; day <= sat; ++day) week.push_back(schedulePeriod(day, hm(9), hm(10)));
    seedGroup(week);
    seed({schedulePeriod(mon, hm(12), hm(13))});
    open();
    EXPECT_TRUE(source->removeItems({indexAt(thu, hm(9))}, RemovalScope::all));
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Mon 12:00-13:00"}));
    // 12345 belongs to no period. The unknown id is passed over and the known one is still
    // removed.
    source->removePeriods({source->activations()[0].rowId, 12345});
    EXPECT_TRUE(source->activations().empty());
}

// The copied item has to stand on its own: it holds the profile by name and the other members by
// day, start and duration, so it can rebuild the group after the periods themselves are gone.
TEST_F(RepetitionTest, CutAndPasteBringTheGroupBack) {
    const auto home = seedProfile("Home");
    auto tuesday = schedulePeriod(tue, hm(8), hm(24), true);
    tuesday.profileRowId = home;
    auto wednesday = schedulePeriod(wed, 0, hm(9, 30), true);
    wednesday.profileRowId = home;
    seedGroup({tuesday, wednesday}, Repeat::range);
    open();
    const auto copied = source->copyItem(indexAt(wed, 0));
    EXPECT_EQ(copied.dayOfWeek, wed);
    EXPECT_EQ(copied.startTime, 0);
    EXPECT_EQ(copied.duration, hm(9, 30));
    EXPECT_EQ(copied.profileName, "Home");
    EXPECT_TRUE(copied.repeatType);
    EXPECT_TRUE(copied.type);
    EXPECT_TRUE(copied.range);
    // The copied Wednesday is not repeated among its members. The third value is a length: Tuesday
    // from 08:00 to 24:00 is sixteen hours.
    EXPECT_EQ(copied.linkedMembers,
              (std::vector<ActivationPeriodPasteboardItem::Member>{{tue, hm(8), hm(16)}}));

    // Cut: the group goes; paste: it comes back where it was, linked, with its type and profile.
    source->removeItems({indexAt(wed, 0)}, RemovalScope::all);
    EXPECT_TRUE(source->activations().empty());
    // Without a day and a start the copy goes to the place it was taken from, which the cut has
    // just made free.
    EXPECT_EQ(source->paste(copied).size(), 2u);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Tue 08:00-24:00 G", "Wed 00:00-09:30 G"}));
    for (const auto& period : source->activations()) {
        EXPECT_EQ(period.profileRowId, home);
        EXPECT_EQ(period.activationType, 1);
    }
    // Pasted on Saturday, where Wednesday was: the range moves three days on.
    EXPECT_EQ(source->paste(copied, sat, hm(3)).size(), 2u);
    EXPECT_EQ(scheduleOf(*source), (std::vector<std::string>{"Tue 08:00-24:00 G", "Wed 00:00-09:30 G",
                                                             "Fri 08:00-24:00 G", "Sat 00:00-09:30 G"}));
    // Where the group cannot go, the copied period alone goes to the nearest room.
    const auto single = source->paste(copied);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(describePeriod(source->activations()[*single.begin()]), "Wed 09:30-19:00");
    EXPECT_EQ(source->linkKind(source->activations()[*single.begin()]), LinkKind::none);
}

// The copy's own place is still taken by the original. For an hour wanted at 09:00, both 08:00 and
// 10:00 are one hour away, and the earlier one wins.
TEST_F(RepetitionTest, APastedPeriodGoesToTheNearestRoomAndNotBeyondAFullWeek) {
    seed({schedulePeriod(mon, hm(9), hm(10))});
    open();
    const auto copied = source->copyItem(0);
    EXPECT_FALSE(copied.repeatType);
    EXPECT_FALSE(copied.profileName);
    EXPECT_EQ(source->paste(copied).size(), 1u);
    EXPECT_EQ(describePeriod(source->activations()[1]), "Mon 08:00-09:00") << "the nearer side, then the earlier";
    // 14:07 is 420 seconds past the hour, less than half a step, so the paste lands on 14:00.
    EXPECT_EQ(source->paste(copied, tue, hm(14, 7)).size(), 1u);
    EXPECT_EQ(describePeriod(source->activations()[2]), "Tue 14:00-15:00");

    // Fills the week one full day at a time, with removal switched on so that the periods pasted
    // above do not stop it. Adding 3 turns a day number into the RangeDayChoice for that single
    // day.
    for (int day = sun; day <= sat; ++day) source->addRange(static_cast<RangeDayChoice>(day + 3),
                                                            static_cast<RangeDayChoice>(day + 3), false,
                                                            std::nullopt, true, 0, hm(24));
    const auto full = source->activations();
    // With no quarter hour free on any day, the paste returns an empty set and must not change the
    // schedule.
    EXPECT_TRUE(source->paste(copied).empty());
    EXPECT_EQ(source->activations(), full);
}

}  // namespace
}  // namespace kestovar::testing
