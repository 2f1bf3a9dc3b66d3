// The data source's reads: the grid, the periods of each day, free places.
#include <cmath>

#include "ScheduleTestSupport.h"

namespace kestovar::testing {
namespace {

using PeriodsByDayTest = ScheduleStoreTest;

// The step is 900 seconds, so 450 is the first value to round up. 08:07:29 is 32.498 steps and
// gives 08:00; 08:07:30 is 32.5 steps and gives 08:15. Late times may round up to 24:00, the end
// of the day.
TEST(ScheduleGrid, RoundsToTheNearestQuarterHourHalvesAwayFromZero) {
    const struct {
        double seconds, expected;
    } cases[] = {
        {0, 0},
        {449, 0},
        {450, 900},
        {hm(8, 7, 29), hm(8)},
        {hm(8, 7, 30), hm(8, 15)},
        {hm(23, 53), hm(24)},
        {hm(0, 59, 40), hm(1)},
        {hm(24), hm(24)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduleViewDataSource::roundToGrid(c.seconds), c.expected) << c.seconds;
    }
}

// The periods are seeded out of order, so the sorted lists differ from the stored order and the
// index in an entry has to lead back to the place in activations().
TEST_F(PeriodsByDayTest, ThePeriodsOfEachDaySortedAndWindowed) {
    seed({schedulePeriod(mon, hm(10), hm(11)), schedulePeriod(mon, hm(3), hm(4)), schedulePeriod(mon, hm(1), hm(2)),
          schedulePeriod(wed, hm(20), hm(21))});
    open();
    const auto starts = [](const std::vector<IndexedPeriod>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) out.push_back(describePeriod(entry.period));
        return out;
    };
    // Nothing on Monday lies between 05:00 and 09:00. With the last argument true, the nearest
    // period on either side is given instead: 03:00 before and 10:00 after, while 01:00 is farther
    // off and left out.
    const auto closest = source->periodsByDay(hm(5), hm(9), true);
    ASSERT_EQ(closest.size(), 2u);
    EXPECT_EQ(starts(closest.at(mon)), (std::vector<std::string>{"Mon 03:00-04:00", "Mon 10:00-11:00"}));
    EXPECT_EQ(starts(closest.at(wed)), (std::vector<std::string>{"Wed 20:00-21:00"})) << "a day keeps one period";

    const auto all = source->periodsByDay(0, hm(24), true);
    EXPECT_EQ(starts(all.at(mon)),
              (std::vector<std::string>{"Mon 01:00-02:00", "Mon 03:00-04:00", "Mon 10:00-11:00"}));
    for (const auto& entry : all.at(mon)) {
        EXPECT_EQ(source->activations()[entry.index], entry.period);
    }

    // Overlap is enough: the window from 01:30 to 03:30 cuts through both periods, and neither is
    // shortened.
    const auto windowed = source->periodsByDay(hm(1, 30), hm(3, 30), false);
    EXPECT_EQ(starts(windowed.at(mon)), (std::vector<std::string>{"Mon 01:00-02:00", "Mon 03:00-04:00"}));
    EXPECT_TRUE(windowed.at(wed).empty()) << "the day keeps its key";
}

// The longer period is seeded first. A sort that also looked at the end, or one that is not
// stable, could put 09:00-10:00 before it.
TEST_F(PeriodsByDayTest, EqualStartsKeepTheirOrder) {
    // Not a schedule the editor makes, but one a damaged store may hold.
    seed({schedulePeriod(fri, hm(9), hm(11)), schedulePeriod(fri, hm(9), hm(10))});
    open();
    const auto all = source->periodsByDay(0, hm(24), false);
    ASSERT_EQ(all.at(fri).size(), 2u);
    EXPECT_EQ(all.at(fri)[0].index, 0u);
    EXPECT_EQ(all.at(fri)[1].index, 1u);
}

// A day gets its key from having periods at all, so an empty week gives an empty map. The free
// slot asked for at 08:07:30 comes back on the grid, at 08:15.
TEST_F(PeriodsByDayTest, AnEmptyWeekHasNoDaysAndRoomEverywhere) {
    open();
    EXPECT_TRUE(source->periodsByDay(0, hm(24), true).empty());
    EXPECT_TRUE(source->periodsByDay(0, hm(24), false).empty());
    EXPECT_EQ(source->freeSlot(tue, hm(8, 7, 30), hm(1)), (FreeSlot{tue, hm(8, 15)}));
}

// The day counts before the hour: for Wed 08:00 the answer is Wed 22:00, fourteen hours later,
// although Friday has an hour free at 15:00. Thursday has no room, and Friday is one day away
// where Tuesday is two.
TEST_F(PeriodsByDayTest, FreeSlotsTakeTheNearestRoom) {
    // Wednesday is full but for 22:00-24:00; Thursday is full; Tuesday and Friday too, but for a
    // quarter of an hour at 12:00 (too short for an hour) and an hour at 15:00.
    seed({schedulePeriod(wed, 0, hm(22)), schedulePeriod(thu, 0, hm(24)), schedulePeriod(tue, 0, hm(12)),
          schedulePeriod(tue, hm(12, 15), hm(15)), schedulePeriod(tue, hm(16), hm(24)),
          schedulePeriod(fri, 0, hm(15)), schedulePeriod(fri, hm(16), hm(24))});
    open();
    const struct {
        int day;
        double start, duration;
        std::optional<FreeSlot> expected;
    } cases[] = {
        {wed, hm(23, 30), hm(1), FreeSlot{wed, hm(23)}},  // runs past midnight: shifted left
        {wed, hm(22), hm(1), FreeSlot{wed, hm(22)}},      // free as asked
        {thu, hm(12), hm(1), FreeSlot{fri, hm(15)}},      // a day away, the nearer hour
        {wed, hm(8), hm(1), FreeSlot{wed, hm(22)}},       // the same day beats a day away
        {tue, hm(12), hm(1), FreeSlot{tue, hm(15)}},      // the quarter hour is too short
        {sat, hm(9), hm(1), FreeSlot{sat, hm(9)}},
        {mon, hm(3), 449, FreeSlot{mon, hm(3)}},          // nothing shorter than a quarter hour is sought
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source->freeSlot(c.day, c.start, c.duration), c.expected) << c.day << " " << c.start;
    }
}

// Tuesday and Thursday are both one day from the full Wednesday and both free from 10:00, so
// nothing but the order of the days decides.
TEST_F(PeriodsByDayTest, AtEqualDistanceTheEarlierDayWins) {
    seed({schedulePeriod(wed, 0, hm(24)), schedulePeriod(tue, 0, hm(10)), schedulePeriod(thu, 0, hm(10))});
    open();
    EXPECT_EQ(source->freeSlot(wed, hm(9), hm(1)), (FreeSlot{tue, hm(10)}));
}

TEST_F(PeriodsByDayTest, AFullWeekHasNoRoom) {
    std::vector<ActivationPeriod> full;
    for (int day = sun; day <= sat; ++day) full.push_back(schedulePeriod(day, 0, hm(24)));
    seed(full);
    open();
    EXPECT_FALSE(source->freeSlot(mon, hm(9), hm(1)));
    EXPECT_FALSE(source->insertPeriod(mon, false, hm(9), hm(1)));
}

// Unlike freeSlot, insertPeriod never looks for another place: 23:30 for an hour is refused, not
// shifted to 23:00. Accepted rows stay in the schedule, so later rows also meet the periods made
// by earlier ones.
TEST_F(PeriodsByDayTest, InsertionKeepsPeriodsApartWithinTheDayAndOnTheGrid) {
    seed({schedulePeriod(tue, hm(10), hm(11))});
    open();
    const struct {
        int day;
        bool off;
        double start, duration;
        std::optional<std::string> expected;  // none: refused
    } cases[] = {
        {tue, false, hm(9), hm(1), "Tue 09:00-10:00"},            // touching is fine
        {tue, false, hm(9, 15), hm(1), std::nullopt},              // overlaps
        {tue, true, hm(10, 30), hm(1), std::nullopt},              // the type plays no part
        {tue, false, hm(11), hm(0, 15), "Tue 11:00-11:15"},
        {tue, false, hm(23, 30), hm(1), std::nullopt},             // past midnight
        {tue, false, hm(23), hm(1), "Tue 23:00-24:00"},            // ends at midnight
        {wed, false, hm(8, 7, 30), hm(0, 59, 40), "Wed 08:15-09:15"},
        {wed, false, hm(12), 449, std::nullopt},                   // rounds to nothing
        {wed, false, -hm(1), hm(1, 30), std::nullopt},
        {0, false, hm(12), hm(1), std::nullopt},
        {8, false, hm(12), hm(1), std::nullopt},
        {wed, false, std::nan(""), hm(1), std::nullopt},
    };
    // Start and duration are rounded before the checks: 08:07:30 with 59:40 becomes 08:15 with a
    // full hour, and 449 seconds become zero and are refused. NaN compares false with everything,
    // so a check that only looks for values too small or too large would let it through.
    for (const auto& c : cases) {
        const auto before = source->activations();
        const auto index = source->insertPeriod(c.day, c.off, c.start, c.duration);
        if (!c.expected) {
            EXPECT_FALSE(index) << c.day << " " << c.start;
            EXPECT_EQ(source->activations(), before);
            continue;
        }
        ASSERT_TRUE(index) << *c.expected;
        // A new period goes to the end of the list, not to its place in the week, so the indexes
        // held by callers stay valid.
        EXPECT_EQ(*index, before.size());
        const auto& made = source->activations()[*index];
        EXPECT_EQ(describePeriod(made), *c.expected);
        EXPECT_EQ(made.activationType, c.off ? 1 : 0);
        EXPECT_EQ(source->linkKind(made), LinkKind::none);
        EXPECT_LT(made.rowId, 0) << "a new period has a provisional id";
        EXPECT_FALSE(made.profileRowId);
    }
}

}  // namespace
}  // namespace kestovar::testing
