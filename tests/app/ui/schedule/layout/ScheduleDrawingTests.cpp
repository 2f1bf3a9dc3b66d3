/*
 * Checks the geometry, brushes and colours the week view is drawn with. The edge bands and the
 * hour marker are plain functions, called with fixed rectangles and compared with coordinates
 * worked out by hand. The hatch and the week's background are painted into a QImage and judged by
 * reading pixels back, while the present time's red is judged by its computed contrast. The tests
 * share no state, and the pixel positions rest on a 440 wide view: 55 for the hours column and 55
 * for each of the seven days.
 */
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/ui/schedule/layout/EdgeBands.h"
#include "app/ui/schedule/layout/HatchBrush.h"
#include "app/ui/schedule/layout/HourMarkerGeometry.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui {
namespace {

TEST(EdgeBands, PressesNearAnEdgeResizeItAndElsewhereMove) {
    // The frame spans y 100 to 155. A band reaches 6 inwards and includes its limit, so 106 still
    // resizes the top and 107 moves, and 149 is the first y of the bottom band. A point beyond the
    // frame gets no edge, even 5 below the bottom line.
    const QRectF frame(55, 100, 55, 55);
    const struct {
        const char* name;
        QPointF point;
        std::optional<ItemEdge> edge;
    } cases[] = {
        {"top line", {80, 100}, ItemEdge::top},         {"6 below the top", {80, 106}, ItemEdge::top},
        {"7 below the top", {80, 107}, std::nullopt},  {"middle", {80, 127}, std::nullopt},
        {"6 above the bottom", {80, 149}, ItemEdge::bottom}, {"bottom line", {80, 155}, ItemEdge::bottom},
        {"outside", {20, 100}, std::nullopt},          {"below", {80, 160}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edgeBandAt(frame, c.point), c.edge) << c.name;
    }

    // With a height of 8 the two bands of 6 would overlap from 102 to 106, so the nearer edge has
    // to win: 103 is 3 from the top and 5 from the bottom, 105 the reverse.
    const QRectF shortBlock(55, 100, 55, 8);
    EXPECT_EQ(edgeBandAt(shortBlock, {80, 103}), ItemEdge::top);
    EXPECT_EQ(edgeBandAt(shortBlock, {80, 105}), ItemEdge::bottom);
}

TEST(HourMarkerGeometry, TheLineLiesOnOneDevicePixelAtTheMiddle) {
    const struct {
        double scale, lineY;
    } cases[] = {{1.0, 4.5}, {2.0, 4.75}, {3.0, 4.833333333333333}};
    // The marker is 10 high with its middle at 5, and the line lies half a device pixel above
    // that: 5 - 0.5 / scale. At scale 2 this is 4.75, or 9.5 device pixels, the centre of one
    // pixel row; a line at 5 would straddle two rows and blur.
    for (const auto& c : cases) {
        const auto g = hourMarkerGeometry(QSizeF(440, 10), c.scale, -1, 12);
        EXPECT_NEAR(g.lineY, c.lineY, 1e-9) << c.scale;
        EXPECT_EQ(g.line.left(), 55) << c.scale;
        EXPECT_EQ(g.line.right(), 440) << c.scale;
        // The label is 12 high in a marker of 10, so centring it puts its top at (10 - 12) / 2 =
        // -1. It ends 2 short of the line's start at 55.
        EXPECT_EQ(g.label, QRectF(0, -1, 53, 12)) << c.scale;
        EXPECT_TRUE(g.dot.isEmpty()) << c.scale;
    }
}

TEST(HourMarkerGeometry, TheDotSitsOnTheLineOnlyForAPositiveX) {
    // The x given is the dot's left edge. Its top is the line's 4.75 less half the dot's height of
    // 4, which gives 2.75.
    EXPECT_EQ(hourMarkerGeometry(QSizeF(440, 10), 2, 100, 12).dot, QRectF(100, 2.75, 4, 4));
    EXPECT_TRUE(hourMarkerGeometry(QSizeF(440, 10), 2, 0, 12).dot.isEmpty());
    EXPECT_TRUE(hourMarkerGeometry(QSizeF(440, 10), 2, -1, 12).dot.isEmpty());
}

TEST(HatchBrush, PaintsDiagonalBandsOfBothColoursInEqualShares) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter's own scope ends the painting before the pixels are read.
        QPainter painter(&image);
        painter.fillRect(image.rect(), hatchBrush(QColor(89, 89, 89), Qt::transparent, 3.0, 45.0));
    }
    int banded = 0, alongDiagonal = 0, diagonalChecks = 0, changesAcross = 0;
    // The outermost pixels are left out so that the neighbours at x + 1 and y - 1 stay inside the
    // image.
    for (int y = 1; y < 39; ++y) {
        for (int x = 1; x < 39; ++x) {
            const bool band = qAlpha(image.pixel(x, y)) > 128;
            banded += band;
            // Rising bands: the colour stays from a pixel to the one up and right of it.
            ++diagonalChecks;
            alongDiagonal += band == (qAlpha(image.pixel(x + 1, y - 1)) > 128);
            changesAcross += band != (qAlpha(image.pixel(x + 1, y)) > 128);
        }
    }
    const int total = 38 * 38;
    // The limits are loose because smoothed band edges may fall on either side of the alpha
    // threshold: of 1444 pixels, 722 give or take 144 are banded, and more than 95 in 100 match
    // their diagonal neighbour.
    EXPECT_NEAR(banded, total / 2, total / 10);
    EXPECT_GT(alongDiagonal, diagonalChecks * 95 / 100);
    EXPECT_GT(changesAcross, total / 8) << "bands a few pixels wide, not one flat fill";
}

TEST(HatchBrush, NoWidthGivesThePlainGround) {
    const QBrush brush = hatchBrush(Qt::black, Qt::white, 0);
    EXPECT_EQ(brush.style(), Qt::SolidPattern);
    EXPECT_EQ(brush.color(), QColor(Qt::white));
}

// The present time's red labels its hour in the hours column and runs over weekdays and weekends: it reads
// at 4.5:1 on both grounds, in a light and a dark scheme, and stays a red.
TEST(WeekBackground, ThePresentTimesRedReadsOnEveryGroundOfTheWeek) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        // The lighter colour goes on top, so the order of the arguments does not matter; black
        // against white gives 1.05 / 0.05 = 21.
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const struct {
        const char* name;
        QColor base;
        QColor text;
    } cases[] = {
        {"light", QColor(255, 255, 255), QColor(0, 0, 0)},
        {"light grey", QColor(246, 245, 244), QColor(46, 52, 54)},
        {"dark", QColor(35, 38, 41), QColor(239, 240, 241)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, c.base);
            palette.setColor(group, QPalette::Text, c.text);
        }
        const ScheduleColors colors = ScheduleColors::fromPalette(palette);
        EXPECT_GE(contrast(colors.currentTime, colors.background), 4.5);
        EXPECT_GE(contrast(colors.currentTime, colors.weekendBackground), 4.5);
        // Contrast alone would also accept a near white on the dark ground, so red has to stay
        // above twice each of the other channels.
        EXPECT_GT(colors.currentTime.red(), 2 * colors.currentTime.green()) << "still red";
        EXPECT_GT(colors.currentTime.red(), 2 * colors.currentTime.blue()) << "still red";
    }
}

TEST(WeekBackground, TintsTheWeekendColumnsAndSeparatesTheDays) {
    auto clock = std::make_shared<ManualClock>();
    ScheduleViewLayout layout(Calendar::fixed("Europe/Berlin", 2), clock);
    ScheduleColors colors;
    colors.background = QColor(255, 255, 255);
    colors.weekendBackground = QColor(240, 240, 240);
    colors.verticalSeparator = QColor(0, 0, 255);
    layout.prepare(QSizeF(440, 100), colors);
    QImage image(440, 100, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        layout.paintBackground(painter, QRectF(0, 0, 440, 100), 1.0);
    }
    EXPECT_EQ(QColor(image.pixel(30, 50)), colors.background) << "hours column";
    EXPECT_EQ(QColor(image.pixel(80, 50)), colors.background) << "Monday";
    EXPECT_EQ(QColor(image.pixel(350, 50)), colors.weekendBackground) << "Saturday";
    EXPECT_EQ(QColor(image.pixel(420, 50)), colors.weekendBackground) << "Sunday";
    // Seven days have six lines between them, at x = 110, 165 and so on to 385, each on the first
    // pixel of the day to its right.
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(QColor(image.pixel(55 + 55 * k, 50)), colors.verticalSeparator) << k;
    }
    EXPECT_NE(QColor(image.pixel(55, 50)), colors.verticalSeparator) << "no line left of the first day";
}

}  // namespace
}  // namespace kestovar::ui
