/*
 * Checks that the adapter hands the week view what the data source holds: the same periods under
 * the same indices, the same grouping by day, and the title, text, colour and link of an item. The
 * fixture seeds a coloured profile and three periods before it calls open(). The test then edits
 * the schedule through the source and builds the adapter afterwards, so both sides are compared on
 * the edited schedule.
 */
#include "app/ui/schedule/view/ScheduleDataSourceAdapter.h"

#include <gtest/gtest.h>

#include "tests/app/ui/schedule/data/ScheduleTestSupport.h"

namespace kestovar::testing {
namespace {

class ScheduleDataSourceAdapterTest : public ScheduleStoreTest {
protected:
    const ScheduleColor workColor{0.1, 0.6, 0.3, 1};

    void SetUp() override {
        ScheduleStoreTest::SetUp();
        seedProfile("Work");
        const auto error = store->edit([&](StoreSession& s) {
            auto work = Profile::find("Work", s);
            ASSERT_TRUE(work);
            work->color = workColor;
            work->update(s);
        });
        ASSERT_FALSE(error) << error->description;
        // Sunday's period is the off one, 22:00 to midnight. Saturday's 06:00 period is left out
        // of the edits, so it still has no profile at the end.
        seed({schedulePeriod(mon, hm(9), hm(17)), schedulePeriod(sun, hm(22), hm(24), true),
              schedulePeriod(sat, hm(6), hm(7))});
        open();
    }
};

TEST_F(ScheduleDataSourceAdapterTest, HandsTheViewThePeriodsAndWhatTheirItemsShow) {
    const std::size_t monday = indexAt(mon, hm(9));
    ASSERT_FALSE(source->setProfile(std::string("Work"), monday).empty());
    ASSERT_TRUE(source->setRepeatType(ActivationPeriod::RepeatType::everyDay, monday, false).applied);
    ui::ScheduleDataSourceAdapter adapter(*source, QLocale(QLocale::German, QLocale::Germany));

    ASSERT_EQ(adapter.periodCount(), static_cast<int>(source->activations().size()));
    EXPECT_EQ(adapter.periodAt(adapter.periodCount()), nullptr);
    EXPECT_EQ(adapter.periodAt(-1), nullptr);

    const auto byDay = adapter.periodsByDay(hm(8), hm(10), true);
    const auto expected = source->periodsByDay(hm(8), hm(10), true);
    ASSERT_EQ(byDay.size(), expected.size());
    // The sizes are known to match here, so finding every expected day through at() also rules out
    // surplus days in the adapter's map.
    for (const auto& [day, periods] : expected) {
        ASSERT_EQ(byDay.at(day).size(), periods.size()) << day;
        for (std::size_t i = 0; i < periods.size(); ++i) {
            EXPECT_EQ(byDay.at(day)[i].index, static_cast<int>(periods[i].index)) << day;
            EXPECT_EQ(byDay.at(day)[i].period, periods[i].period) << day;
        }
    }

    // Items are picked by content rather than by fixed index, because the daily repetition adds
    // periods: every one starting at 09:00 must show the profile, its colour and the link.
    for (int i = 0; i < adapter.periodCount(); ++i) {
        const ActivationPeriod& p = *adapter.periodAt(i);
        const auto item = adapter.itemConfiguration(i);
        if (p.activationType == 1) {
            EXPECT_EQ(item.informativeText, QStringLiteral("Off")) << i;
            EXPECT_EQ(item.title, QStringLiteral("22:00"));
        } else if (p.startTime == hm(9)) {
            EXPECT_EQ(item.informativeText, QStringLiteral("Work")) << i;
            EXPECT_EQ(item.color, ui::qColor(workColor)) << i;
            EXPECT_TRUE(item.showsLink) << i;
        }
    }
    // Saturday 06:00 stays alone and automatic; the daily copy of 09:00 sits beside it.
    const auto saturday = adapter.itemConfiguration(static_cast<int>(indexAt(sat, hm(6))));
    EXPECT_EQ(saturday.informativeText, QStringLiteral("Automatic"));
    EXPECT_FALSE(saturday.showsLink);
    EXPECT_EQ(adapter.itemConfiguration(static_cast<int>(indexAt(sat, hm(9)))).informativeText, QStringLiteral("Work"));
}

}  // namespace
}  // namespace kestovar::testing
