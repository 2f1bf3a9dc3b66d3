/*
 * Covers the small pieces the week grid is drawn from. A period, its profile name and its colour
 * are first turned into an item configuration, which is tested as a plain value. The widgets are
 * then fed by hand: configure() supplies the content of a block, apply() supplies geometry and
 * layout attributes, and the tests read back state, colours or rendered pixels. No data source or
 * layout object is involved, so each test builds the attributes it needs itself.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/schedule/view/HourMarkerView.h"
#include "app/ui/schedule/view/ScheduleItemConfiguration.h"
#include "app/ui/schedule/view/ScheduledActivationView.h"
#include "app/ui/schedule/view/WeekHeaderView.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

// Builds a one-hour period on a fixed weekday. The start is given in hours and stored in seconds,
// so 13.5 becomes 48600, which is shown as 13:30.
ActivationPeriod itemTestPeriod(double startHours, int activationType = 0, int repeatType = 0) {
    ActivationPeriod p;
    p.dayOfWeek = 2;
    p.startTime = startHours * 3600;
    p.duration = 3600;
    p.activationType = activationType;
    p.repeatType = repeatType;
    return p;
}

// Each row fixes one rule for choosing text and colour. Off wins over the profile: the 22:00 row
// passes "Work" and its colour, yet expects "Off" in grey. A missing colour falls back to the
// default one, and only the row without a profile is dimmed to 0.5. The link depends on the repeat
// type, so 1 and 2 show it and 0 does not.
TEST(ScheduleItemConfiguration, ShowsTheStartTheLinkAndWhatThePeriodImposes) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const ScheduleColor work{0.2, 0.4, 0.9, 1};
    const QColor palette0 = qColor(defaultScheduleColor());
    const struct {
        const char* name;
        ActivationPeriod period;
        std::optional<std::string> profile;
        std::optional<ScheduleColor> color;
        QString title, text;
        double alpha;
        QColor barColor;
        bool link, off;
    } cases[] = {
        {"a profile", itemTestPeriod(9), "Work", work, "09:00", "Work", 1.0, qColor(work), false, false},
        {"a profile without colour", itemTestPeriod(9), "Work", std::nullopt, "09:00", "Work", 1.0, palette0, false, false},
        {"the default profile", itemTestPeriod(13.5), "___KVNoProfile", work, "13:30", "Default", 1.0, qColor(work), false, false},
        {"no profile", itemTestPeriod(0), std::nullopt, std::nullopt, "00:00", "Automatic", 0.5, palette0, false, false},
        {"off, whatever the profile", itemTestPeriod(22, 1), "Work", work, "22:00", "Off", 1.0, QColor(128, 128, 128), false, true},
        {"a repetition", itemTestPeriod(9, 0, 1), "Work", work, "09:00", "Work", 1.0, qColor(work), true, false},
        {"a range", itemTestPeriod(9, 0, 2), "Work", work, "09:00", "Work", 1.0, qColor(work), true, false},
    };
    for (const auto& c : cases) {
        const auto config = scheduleItemConfiguration(c.period, c.profile, c.color, german);
        EXPECT_EQ(config.title, c.title) << c.name;
        EXPECT_EQ(config.informativeText, c.text) << c.name;
        EXPECT_DOUBLE_EQ(config.informativeAlpha, c.alpha) << c.name;
        EXPECT_EQ(config.color, c.barColor) << c.name;
        EXPECT_EQ(config.showsLink, c.link) << c.name;
        EXPECT_EQ(config.isOff, c.off) << c.name;
    }
    // The same 13.5 hours that read 13:30 in German must follow the locale's 12-hour clock here.
    EXPECT_EQ(scheduleItemConfiguration(itemTestPeriod(13.5), std::nullopt, std::nullopt,
                                        QLocale(QLocale::English, QLocale::UnitedStates))
                  .title,
              QStringLiteral("1:30 PM"));
}

// The title depends on the seconds since midnight alone. In Germany the clocks skip from 02:00 to
// 03:00 in spring, yet 2.5 hours must still read 02:30 and must not slide to 03:30.
TEST(ScheduleItemConfiguration, TimesAreWallClockTimesOfTheDay) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        double hours;
        const char* text;
    } cases[] = {{0, "00:00"}, {2.5, "02:30"}, {3, "03:00"}, {23.75, "23:45"}};
    for (const auto& c : cases) {
        EXPECT_EQ(scheduleItemConfiguration(itemTestPeriod(c.hours), std::nullopt, std::nullopt, german).title,
                  QString::fromUtf8(c.text))
            << c.hours;
    }
    // The C locale's short format carries seconds; the grid never does.
    EXPECT_EQ(scheduleItemConfiguration(itemTestPeriod(7), std::nullopt, std::nullopt, QLocale::c()).title,
              QStringLiteral("07:00"));
}

// The title needs a height of 20 and the second line needs 40, so the rows sit on both sides of
// each limit: 19 and 20, 39 and 40. One widget goes through all the heights, which means labels
// hidden at 19 have to come back at 20.
TEST(ScheduledActivationView, LabelsShowAsTheBlockGetsTallEnough) {
    QWidget week;
    ScheduledActivationView item(&week);
    const struct {
        double height;
        bool title, informative;
    } cases[] = {// 30 first: the height a new widget already has.
                 {30, true, false}, {19, false, false}, {20, true, false}, {39, true, false}, {40, true, true},
                 {80, true, true}};
    for (const auto& c : cases) {
        ScheduleViewLayoutAttributes a = ScheduleViewLayoutAttributes::forItem(ElementIndex::period(0));
        a.frame = QRectF(55, 100, 55, c.height);
        a.zIndex = 10;
        item.apply(a);
        EXPECT_EQ(item.titleShown(), c.title) << c.height;
        EXPECT_EQ(item.informativeShown(), c.informative) << c.height;
        EXPECT_EQ(item.zOrder(), 10);
    }
}

// An unselected block has a faint body, 0.3 opaque in light and 0.4 in dark, with text derived
// from the period's colour. In light the text must be darker than that colour, in dark at least as
// bright.
TEST(ScheduledActivationView, SelectionMakesTheBodyOpaqueAndTheTextWhite) {
    const struct {
        Appearance appearance;
        double faint;
        bool darkened;
    } cases[] = {{Appearance::light, 0.3, true}, {Appearance::dark, 0.4, false}};
    for (const auto& c : cases) {
        ScheduledActivationView item;
        item.setPalette(appearancePalette(c.appearance));
        ScheduleItemConfiguration config;
        config.color = QColor(50, 100, 230);
        item.configure(config);
        EXPECT_DOUBLE_EQ(item.bodyOpacity(), c.faint);
        if (c.darkened) {
            EXPECT_LT(item.textColor().valueF(), config.color.valueF());
        }
        else EXPECT_GE(item.textColor().valueF(), config.color.valueF());
        // The period's hue, as far as it reads on its own faint body.
        EXPECT_NEAR(item.textColor().hsvHueF(), config.color.hsvHueF(), 0.02);
        // 4.5 to 1 is the WCAG AA minimum for normal text. It is measured against the ground the
        // text really lies on, not against the period's full colour.
        EXPECT_GE(contrastRatio(item.textColor(), item.groundColor()), 4.5);
        item.setSelected(true);
        EXPECT_DOUBLE_EQ(item.bodyOpacity(), 1.0);
        EXPECT_EQ(item.textColor(), QColor(Qt::white));
    }
}

// Red on a faint red body, a grey "Automatic" name at half strength: each label must read on what it lies
// on, selected or not, off or not, in either appearance.
TEST(ScheduledActivationView, EveryLabelReadsOnItsBodyInBothAppearances) {
    const QColor colours[] = {QColor(255, 59, 48), QColor(175, 82, 222), QColor(255, 204, 0), QColor(128, 128, 128),
                              QColor(52, 199, 89), QColor(0, 122, 255)};
    // Six colours, two appearances, off or not and selected or not give 48 combinations. Each gets
    // a new widget, so no state carries over from the one before.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const QColor& colour : colours) {
            for (const bool off : {false, true}) {
                for (const bool selected : {false, true}) {
                    SCOPED_TRACE(colour.name().toStdString() + (appearance == Appearance::dark ? " dark" : " light") +
                                 (off ? " off" : "") + (selected ? " selected" : ""));
                    ScheduledActivationView item;
                    item.setPalette(appearancePalette(appearance));
                    ScheduleItemConfiguration config;
                    config.color = colour;
                    config.isOff = off;
                    config.informativeAlpha = 0.5;  // an "Automatic" period
                    item.configure(config);
                    item.setSelected(selected);
                    EXPECT_GE(contrastRatio(item.textColor(), item.groundColor()), 4.5);
                    // The second label is configured at half strength, but dimming may not take it
                    // below the same contrast as the title.
                    EXPECT_GE(contrastRatio(item.informativeColor(), item.groundColor()), 4.5);
                }
            }
        }
    }
}

// The off state is set twice, in the configuration and in the layout attributes, and both are in
// place before the block is drawn.
TEST(ScheduledActivationView, AnOffPeriodIsBandedAndItsBarKeepsItsColour) {
    ScheduledActivationView item;
    item.setPalette(appearancePalette(Appearance::light));
    ScheduleItemConfiguration config;
    config.color = QColor(128, 128, 128);
    config.isOff = true;
    item.configure(config);
    item.resize(55, 60);
    ScheduleViewLayoutAttributes a = ScheduleViewLayoutAttributes::forItem(ElementIndex::period(0));
    a.frame = QRectF(0, 0, 55, 60);
    a.isOff = true;
    item.apply(a);
    item.setSelected(true);  // opaque bands, so they stand out of the ground
    QImage image(item.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // Leaving out DrawWindowBackground keeps the white fill wherever the widget paints nothing, so
    // the ground between the bands can be told from the bands.
    item.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(QColor(image.pixel(1, 30)), config.color) << "the bar";
    int banded = 0, ground = 0;
    // Walks 40 pixels of one row to the right of the bar. Grey 128 has lightness 128 and counts as
    // band, white has 255 and counts as ground; values from 140 to 240, such as smoothed edges,
    // count as neither. At least nine pixels of each must turn up.
    for (int x = 10; x < 50; ++x) {
        const QColor c = image.pixel(x, 50);
        if (c.lightness() < 140) ++banded;
        if (c.lightness() > 240) ++ground;
    }
    EXPECT_GT(banded, 8);
    EXPECT_GT(ground, 8);
}

// The profile name here contains placeholder text itself. Filling the placeholders one after the
// other would put 09:00 into the name as well, so the expected string keeps "%2$@" as typed.
TEST(ScheduledActivationView, AScreenReaderHearsTheProfileAndTheStart) {
    ScheduledActivationView item;
    ScheduleItemConfiguration config;
    config.title = QStringLiteral("09:00");
    config.informativeText = QStringLiteral("Work %2$@");  // a name is never read as a placeholder
    item.configure(config);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&item);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Profile Work %2$@. Starts at 09:00"));

    // A translation that names the start first still fills each placeholder with its own value.
    setLocalizationTranslator([](std::string_view text, std::string_view) -> std::string {
        if (text == "Profile %1$@. Starts at %2$@") return "Ab %2$@: Profil %1$@";
        return std::string(text);
    });
    config.informativeText = QStringLiteral("Home");
    item.configure(config);
    setLocalizationTranslator({});
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Ab 09:00: Profil Home"));
}

// The label comes from the represented time, 10800 seconds giving 03:00, and not from the frame's
// position. A dot position of zero or less stands for no dot.
TEST(HourMarkerView, TakesItsTextLineAndDotFromTheAttributes) {
    HourMarkerView marker;
    marker.setLocale(QLocale(QLocale::German, QLocale::Germany));
    auto a = ScheduleViewLayoutAttributes::forDecoration(decoration::hourMarker, ElementIndex::hour(3));
    a.frame = QRectF(0, 180, 440, 10);
    a.representedTimeOfDay = 3 * 3600;
    a.lineColor = Qt::blue;
    a.textColor = Qt::darkGray;
    a.zIndex = -20;
    marker.apply(a);
    EXPECT_EQ(marker.text(), QStringLiteral("03:00"));
    EXPECT_EQ(marker.geometry(), QRect(0, 180, 440, 10));
    EXPECT_EQ(marker.zOrder(), -20);
    EXPECT_EQ(marker.lineColor(), QColor(Qt::blue));
    EXPECT_LE(marker.dotPosition(), 0);
    EXPECT_FALSE(marker.textIsHidden());

    // The second apply() changes just these two attributes, so the marker must switch its dot on
    // and its text off without being rebuilt.
    a.dotPosition = 110;
    a.textIsHidden = true;
    marker.apply(a);
    EXPECT_EQ(marker.dotPosition(), 110);
    EXPECT_TRUE(marker.textIsHidden());
    QImage image(marker.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    marker.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(QColor(image.pixel(112, 4)).blue(), 255) << "the dot";
    EXPECT_EQ(QColor(image.pixel(300, 4)), QColor(Qt::blue)) << "the line";
    // With the text hidden, the strip left of x 53 must stay as white as the fill: neither the
    // label nor the line may reach into it.
    for (int x = 0; x < 53; ++x) {
        EXPECT_EQ(QColor(image.pixel(x, 4)), QColor(Qt::white)) << "no label at " << x;
    }
}

// Germany starts the week on Monday and the United States on Sunday, so a change of locale must
// both translate the names and shift them by a column. The last check reads a real label, to show
// that the visible text changed along with dayLabel().
TEST(WeekHeaderView, NamesTheColumnsInTheLocalesOrderAndFollowsItsChanges) {
    WeekHeaderView header;
    header.resize(800, WeekHeaderView::preferredHeight);
    header.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(header.dayLabel(0), QStringLiteral("Montag"));
    EXPECT_EQ(header.dayLabel(6), QStringLiteral("Sonntag"));
    header.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(header.dayLabel(0), QStringLiteral("Sunday"));
    EXPECT_EQ(header.dayLabel(6), QStringLiteral("Saturday"));
    const auto labels = header.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 7);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Sunday"));
}

}  // namespace
}  // namespace kestovar::ui
