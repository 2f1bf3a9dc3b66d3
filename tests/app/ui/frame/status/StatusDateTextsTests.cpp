// The relative-time table of the rows and the scheduler's day and time texts,
// in a fixed zone.
#include <gtest/gtest.h>

#include "app/ui/frame/status/StatusDateTexts.h"

namespace kestovar::ui {
namespace {

// 2026-12-14 12:00:00 UTC.
const Date kTextsNow = Date::sinceUnixEpoch(1797249600);

TEST(StatusDateTexts, RelativeTimeTable) {
    const StatusDateTexts texts(Calendar::fixed("UTC"));
    struct Case {
        double secondsAgo;
        std::string expected;
    };
    const Case cases[] = {
        {-30, "Now"},  // the future reads as now
        {0, "Now"},
        {0.5, "Now"},
        {0.999, "Now"},
        {1.0, "1 sec. ago"},
        {59, "59 sec. ago"},
        {300, "5 min. ago"},
        {7200, "2 hr. ago"},
        {86400, "24 hr. ago"},  // exactly a day still reads relative
        {86400.5, "Yesterday, 11:59"},
        {3 * 86400, "2026-12-11, 12:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts.relativeTimeText(kTextsNow - c.secondsAgo, kTextsNow), c.expected) << c.secondsAgo;
    }
}

TEST(StatusDateTexts, DayNamesFollowTheZone) {
    const StatusDateTexts utc(Calendar::fixed("UTC"));
    const StatusDateTexts tokyo(Calendar::fixed("Asia/Tokyo"));
    const Date evening = kTextsNow + 6 * 3600;  // 18:00 UTC, 03:00 the next day in Tokyo
    EXPECT_EQ(utc.dayText(evening, kTextsNow), "Today");
    EXPECT_EQ(utc.timeText(evening), "18:00");
    EXPECT_EQ(tokyo.dayText(evening, kTextsNow), "Tomorrow");
    EXPECT_EQ(tokyo.timeText(evening), "03:00");
    EXPECT_EQ(utc.dayText(kTextsNow + 2 * 86400, kTextsNow), "2026-12-16");
}

}  // namespace
}  // namespace kestovar::ui
