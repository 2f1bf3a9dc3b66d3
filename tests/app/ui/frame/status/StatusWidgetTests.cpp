// The Qt side of the status: the tray item's button, click and anchor, the
// icon art, the clock image and the scheduler button's binding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/desktop/TrayPanel.h"
#include "app/ui/frame/status/DynamicClockImage.h"
#include "app/ui/frame/status/SchedulerButtonBinding.h"
#include "app/ui/frame/status/StatusIconArt.h"
#include "app/ui/frame/status/TrayStatusItem.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Counts each pixel with any alpha at all, so faint edge pixels count too; the comparison adds 0
// or 1.
int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// The test emits the tray icon's own signal for three reasons. Only Trigger may pass on as
// clicked; the context request and the middle click must not, so three activations give a count of
// one.
TEST(TrayStatusItem, ClickIsAPrimaryActivationOnly) {
    TrayStatusItem item;
    QSignalSpy clicks(&item, &IStatusItem::clicked);
    auto* tray = item.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    emit tray->activated(QSystemTrayIcon::Trigger);
    emit tray->activated(QSystemTrayIcon::Context);
    emit tray->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(clicks.count(), 1);
}

// Writes through the button interface, as the controller does, and reads back from the item, so
// both must share one state. The tray icon itself must also have received a picture.
TEST(TrayStatusItem, DrawsWhatTheControllerSets) {
    TrayStatusItem item;
    StatusItemButton* button = item.button();
    ASSERT_NE(button, nullptr);
    button->setImage(StatusImage::menuIconLockdown);
    button->setToolTip("Kestovar has locked Internet access");
    EXPECT_EQ(item.image(), StatusImage::menuIconLockdown);
    EXPECT_EQ(item.toolTip(), "Kestovar has locked Internet access");
    EXPECT_FALSE(item.findChild<QSystemTrayIcon*>()->icon().isNull());
}

TEST(TrayStatusItem, AnchorsAtThePointerWhenTheTrayDoesNotTellWhere) {
    TrayStatusItem item;
    const QRect anchor = item.anchorGeometry();
    // Checks the premise first: the pointer is the fallback only while the tray reports no valid
    // geometry. The anchor is then a rectangle of one pixel.
    ASSERT_FALSE(item.findChild<QSystemTrayIcon*>()->geometry().isValid()) << "the offscreen platform has no tray";
    EXPECT_EQ(anchor, QRect(QCursor::pos(), QSize(1, 1)));
}

// Rendering in white tells the two kinds apart: a template comes out entirely white, and a
// coloured image must show at least one pixel that is not.
TEST(StatusIconArt, TemplatesTakeThePanelColourOthersKeepTheirs) {
    for (StatusImage image : {StatusImage::menuIcon, StatusImage::menuIconDisabled, StatusImage::menuIconRed,
                              StatusImage::menuIconLockdown, StatusImage::menuIconWarning}) {
        const QImage art = renderStatusImage(image, 22, Qt::white).convertToFormat(QImage::Format_ARGB32);
        // An empty picture would pass as only white, so some ink is required first: more than 20
        // of the 484 pixels.
        EXPECT_GT(opaquePixels(art), 20) << statusImageName(image).data();
        bool onlyWhite = true;
        for (int y = 0; y < art.height(); ++y)
            for (int x = 0; x < art.width(); ++x) {
                const QColor c = QColor::fromRgba(art.pixel(x, y));
                // Faint pixels are skipped and values from 250 up count as white, because rounding
                // at the soft edges of a shape can shift a colour slightly.
                if (c.alpha() > 128 && (c.red() < 250 || c.green() < 250 || c.blue() < 250)) onlyWhite = false;
            }
        EXPECT_EQ(onlyWhite, isTemplateImage(image)) << statusImageName(image).data();
    }
}

// The tint a template icon takes: what the panel behind it calls for, not the application's own scheme.
TEST(StatusIconArt, TheTintFollowsThePanelBehindTheIconBeforeTheApplicationsPalette) {
    const QPalette lightApp = appearancePalette(Appearance::light);
    const QPalette darkApp = appearancePalette(Appearance::dark);
    const QColor lightPanel(236, 236, 236), darkPanel(30, 30, 34);
    struct Case {
        const char* name;
        std::optional<QColor> hostForeground;
        std::optional<QColor> panel;
        QPalette palette;
        QColor expected;
    };
    // The rows set the sources against each other: the host's colour wins and is returned
    // unchanged, then the panel decides between black and white, and the palette counts only when
    // both are missing. The saturated rows show that the whole colour is weighed: (20, 40, 140) is
    // still dark and takes white, although its blue is above the middle.
    const std::vector<Case> cases = {
        {"dark application on a light panel", {}, lightPanel, darkApp, Qt::black},
        {"light application on a dark top bar", {}, darkPanel, lightApp, Qt::white},
        {"panel unknown: the dark scheme", {}, {}, darkApp, Qt::white},
        {"panel unknown: the light scheme", {}, {}, lightApp, Qt::black},
        {"the host's own colour first", QColor(200, 120, 0), darkPanel, lightApp, QColor(200, 120, 0)},
        {"a saturated dark blue panel", {}, QColor(20, 40, 140), lightApp, Qt::white},
        {"a light yellow panel", {}, QColor(250, 235, 120), darkApp, Qt::black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayTemplateColor(c.hostForeground, c.panel, c.palette), c.expected) << c.name;
}

// The panel's colour shows where the icon leaves its window transparent.
TEST(TrayPanel, ThePanelIsReadWhereTheIconLeavesItsWindowFree) {
    const QImage icon = renderStatusImage(StatusImage::menuIcon, 24, Qt::white);
    // Plays the part of the tray window as seen on screen: the panel's colour everywhere, with the
    // icon painted over it.
    QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(QColor(52, 101, 164));
    {
        QPainter painter(&shown);
        painter.drawImage(0, 0, icon);
    }
    // Compares the two pictures position by position, so the icon must be the very one that was
    // drawn into the first.
    const auto panel = panelColorBehind(shown, icon);
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(*panel, QColor(52, 101, 164)) << "the icon's own white pixels do not count";

    QImage translucent(icon.size(), QImage::Format_ARGB32_Premultiplied);
    translucent.fill(Qt::transparent);
    EXPECT_FALSE(panelColorBehind(translucent, icon).has_value()) << "a translucent tray shows no panel";
    EXPECT_FALSE(panelColorBehind(shown, icon.scaled(12, 12)).has_value()) << "sizes must match";
}

// A new colour scheme redraws the icon at once, not only at the next state change.
TEST(TrayStatusItem, APaletteChangeRedrawsTheTemplateIconInTheNewTint) {
    // The palette belongs to the whole application, so the old one is kept and set again at the
    // end for the tests that follow.
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(appearancePalette(Appearance::light));
    TrayStatusItem item;
    item.button()->setImage(StatusImage::menuIcon);
    // With a readable panel the tint would follow the panel, and the palette change below would
    // prove nothing.
    ASSERT_FALSE(item.panelColor().has_value()) << "the offscreen platform has no panel to read";
    // Takes the first fully opaque pixel, because a soft edge would give a mixed value. Without
    // one it returns an invalid colour, which equals neither black nor white.
    auto inkOf = [&item] {
        const QImage art = item.icon().pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < art.height(); ++y)
            for (int x = 0; x < art.width(); ++x)
                if (qAlpha(art.pixel(x, y)) == 255) return QColor::fromRgb(art.pixel(x, y));
        return QColor();
    };
    EXPECT_EQ(inkOf(), QColor(Qt::black));
    EXPECT_TRUE(item.icon().isMask()) << "a host that themes icons may recolour it";

    QApplication::setPalette(appearancePalette(Appearance::dark));
    // The item learns of the new palette through the event loop. No setImage comes in between, so
    // the white ink must come from a redraw of its own.
    test::processAll();
    EXPECT_EQ(inkOf(), QColor(Qt::white));
    EXPECT_EQ(item.image(), StatusImage::menuIcon);
    item.button()->setImage(StatusImage::menuIconRed);
    EXPECT_FALSE(item.icon().isMask()) << "coloured images keep their colours";
    QApplication::setPalette(previous);
}

TEST(DynamicClockImage, StylesDifferWhereTheyShould) {
    const auto calendar = Calendar::fixed("UTC");
    const QImage plain = DynamicClockImage::image(std::nullopt, ClockStyle::plain, 20, 16, *calendar);
    const QImage crossed = DynamicClockImage::image(std::nullopt, ClockStyle::crossed, 20, 16, *calendar);
    const QImage filled = DynamicClockImage::image(std::nullopt, ClockStyle::filled, 20, 16, *calendar);
    // The clock is square and takes the shorter side: 20 by 16 gives 16 by 16.
    EXPECT_EQ(plain.size(), QSize(16, 16));
    // The diagonal runs from the lower left to the upper right; every pixel
    // where crossed differs from plain lies on it.
    int differing = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (plain.pixel(x, y) == crossed.pixel(x, y)) continue;
            ++differing;
            // On the diagonal of a 16-pixel square x + y is 15; the tolerance of 2 leaves room for
            // the width of the line.
            EXPECT_LE(std::abs(x + y - 15), 2) << x << "," << y;
        }
    // Guards against an empty proof: with no cross drawn at all, the loop would find nothing to
    // object to.
    EXPECT_GT(differing, 10);
    // The pixel (1, 14) lies on the diagonal, since 1 + 14 = 15, but in the corner outside the
    // round clock, so only the crossed style may paint it.
    EXPECT_EQ(qAlpha(plain.pixel(1, 14)), 0);
    EXPECT_GT(qAlpha(crossed.pixel(1, 14)), 0);
    // Filled: the disc is solid below the centre (the hands point up at ten past ten)...
    EXPECT_EQ(qAlpha(plain.pixel(8, 12)), 0);
    EXPECT_GT(qAlpha(filled.pixel(8, 12)), 200);
    // ...and the hands are cut out near the centre.
    EXPECT_LT(qAlpha(filled.pixel(8, 7)), qAlpha(filled.pixel(8, 12)));
}

// The binding applies the current state when it is made and each later one as it is assigned; no
// events are processed in between. Going from active to resume checks that the old tooltip is
// cleared along with the visibility.
TEST(SchedulerButtonBinding, HiddenStateHidesTheButton) {
    QWidget bar;
    // The bar is the button's parent and deletes it.
    auto* button = new QPushButton(&bar);
    bar.show();
    Published<SchedulerButtonState> state;
    Cancellable binding = bindSchedulerButton(*button, state.publisher());
    EXPECT_TRUE(button->isHidden());  // the initial state shows nothing
    SchedulerButtonState active{{std::nullopt, ClockStyle::filled}, true, "Click to turn the scheduler off until the next event"};
    state = active;
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->toolTip(), QString::fromStdString(active.tooltip));
    EXPECT_FALSE(button->icon().isNull());
    SchedulerButtonState resume{{std::nullopt, ClockStyle::plain}, false, ""};
    state = resume;
    EXPECT_TRUE(button->isHidden()) << "a resume state never shows a bare button";
    EXPECT_TRUE(button->toolTip().isEmpty());
}

}  // namespace
}  // namespace kestovar::ui
