// The week view and the scheduler agree on the days the clocks change: at
// every moment of such a day, the line of the present time lies within a
// period's drawn frame exactly when the scheduler has that period in force.
// Zones that change at 01:00, 02:00 and 03:00, at midnight, forward and back,
// north and south.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <string>
#include <vector>

#include "app/scheduling/ScheduleReading.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui {
namespace {

// A period as drawn, and how long it holds that day in minutes of real time.
struct WallPeriod {
    double startHours;
    double hours;
    int heldMinutes;
};

struct ChangeDay {
    const char* zone;
    int year, month, day;  // the local day whose clock changes
    std::vector<WallPeriod> periods;
};

// The local day's first moment and weekday (1 = Sunday), read with Qt so the
// test does not lean on the calendar under test for where the day lies.
struct DayFrame {
    Date from, to;
    int weekday;
};

DayFrame frameOf(const ChangeDay& c) {
    const QTimeZone zone(c.zone);
    const QDate date(c.year, c.month, c.day);
    const auto startOf = [&](const QDate& d) {
        return Date::sinceUnixEpoch(static_cast<double>(QDateTime(d, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch()) -
                                    zone.offsetFromUtc(QDateTime(d, QTime(12, 0), zone)));
    };
    // A few hours either side, so both neighbours' edges are crossed as well.
    return DayFrame{startOf(date) - 3 * 3600.0, startOf(date.addDays(1)) + 3 * 3600.0, date.dayOfWeek() % 7 + 1};
}

TEST(ScheduleAgreement, ThePresentLineIsInsideAPeriodExactlyWhenTheSchedulerHoldsIt) {
    const std::vector<ChangeDay> days = {
        {"Europe/Berlin", 2024, 3, 31, {{1, 3, 120}, {2.25, 0.5, 0}, {1.5, 1, 30}, {9, 2, 120}, {22, 1, 60}}},
        {"Europe/Berlin", 2024, 10, 27, {{1, 3, 240}, {2.25, 0.5, 60}, {1.5, 1, 90}, {9, 2, 120}, {22, 1, 60}}},
        {"Europe/London", 2024, 3, 31, {{0.5, 2, 60}, {1.25, 0.5, 0}, {9, 2, 120}, {22, 1, 60}}},
        {"Europe/London", 2024, 10, 27, {{0.5, 2, 180}, {1.25, 0.5, 60}, {1, 1.5, 150}, {9, 2, 120}, {22, 1, 60}}},
        {"America/New_York", 2024, 3, 10, {{1, 3, 120}, {2.25, 0.5, 0}, {9, 2, 120}, {22, 1, 60}}},
        {"America/New_York", 2024, 11, 3, {{0.5, 2, 180}, {1.25, 0.5, 60}, {1.5, 1, 90}, {9, 2, 120}, {22, 1, 60}}},
        {"Australia/Sydney", 2024, 10, 6, {{1, 3, 120}, {2.25, 0.5, 0}, {9, 2, 120}, {22, 1, 60}}},
        {"Australia/Sydney", 2024, 4, 7, {{1, 3, 240}, {2.25, 0.5, 60}, {2.5, 1, 90}, {9, 2, 120}, {22, 1, 60}}},
        // Summer time began at midnight: the day's first reading is 01:00.
        {"America/Sao_Paulo", 2018, 11, 4, {{0, 2, 60}, {0.25, 0.5, 0}, {9, 2, 120}, {22, 1, 60}}},
        // Summer time ended at 01:00, back to midnight: 00:00 to 01:00 came twice.
        {"America/Havana", 2024, 11, 3, {{0, 2, 180}, {0.25, 0.5, 60}, {0.5, 1, 90}, {9, 2, 120}, {22, 1, 60}}},
    };
    const auto clock = std::make_shared<ManualClock>();
    for (const auto& c : days) {
        const auto calendar = Calendar::fixed(c.zone, 2);
        const DayFrame frame = frameOf(c);
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        ASSERT_FALSE(calendar->clockChanges(frame.from, frame.to).empty()) << "the clocks change that day";

        ScheduleViewLayout layout(calendar, clock);
        layout.prepare(QSizeF(440, 0), ScheduleColors::fromPalette(QPalette()));
        for (const auto& wall : c.periods) {
            ActivationPeriod period;
            period.rowId = 1;
            period.dayOfWeek = frame.weekday;
            period.startTime = wall.startHours * 3600;
            period.duration = wall.hours * 3600;
            const QRectF drawn = layout.attributesForItem(period, 0).frame;
            int heldMinutes = 0;
            // Every five minutes, a minute past the quarter marks so no moment sits on an edge.
            for (Date t = frame.from + 60.0; t < frame.to; t = t + 300.0) {
                clock->setNow(t);
                const auto line = layout.attributesForDecoration(decoration::currentHourMarker, ElementIndex::currentTime());
                ASSERT_TRUE(line);
                const double x = line->dotPosition + layout.dayWidth() / 2;
                const double y = line->frame.center().y();
                const bool onDrawing =
                    drawn.left() <= x && x < drawn.right() && drawn.top() <= y && y < drawn.bottom();
                const auto reading = scheduling::readSchedule({period}, t, *calendar);
                const bool held = reading.current.has_value();
                EXPECT_EQ(onDrawing, held) << "period " << wall.startHours << " h for " << wall.hours << " h at "
                                           << t.iso8601();
                if (held) {
                    heldMinutes += 5;
                    // The dates the scheduler gives bracket the moment, and the next event is the end.
                    EXPECT_LE(*reading.request.activationStartDate, t) << t.iso8601();
                    EXPECT_GT(*reading.request.activationEndDate, t) << t.iso8601();
                    EXPECT_EQ(reading.nextEventDate, reading.request.activationEndDate) << t.iso8601();
                } else {
                    EXPECT_GT(*reading.nextEventDate, t) << t.iso8601();
                }
            }
            // Less by a skipped hour, more by a repeated one.
            EXPECT_EQ(heldMinutes, wall.heldMinutes) << "period " << wall.startHours << " h for " << wall.hours << " h";
        }
    }
}

}  // namespace
}  // namespace kestovar::ui
