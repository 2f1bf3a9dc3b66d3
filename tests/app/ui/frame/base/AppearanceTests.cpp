// The shared appearance: the dark palette keeps every text role readable on
// its own background, contrast is measured as screen-reading guidelines do,
// sizes follow the platform font, and check boxes keep a visible edge on a
// dark scheme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QStyleFactory>
#include <QStyleOption>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "app/ui/frame/base/PlatformFont.h"

namespace kestovar::ui {
namespace {

TEST(ContrastRatio, MatchesTheGuidelinesFigures) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(40, 90, 160), QColor(40, 90, 160)), 1.0, 1e-9);
}

TEST(AppearancePalette, EachTextRoleStandsOutFromItsBackgroundInBothAppearances) {
    struct Pair {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
    };
    const Pair pairs[] = {{QPalette::WindowText, QPalette::Window},
                          {QPalette::Text, QPalette::Base},
                          {QPalette::ButtonText, QPalette::Button},
                          {QPalette::HighlightedText, QPalette::Highlight},
                          {QPalette::Link, QPalette::Window},
                          {QPalette::Link, QPalette::Base},
                          {QPalette::ToolTipText, QPalette::ToolTipBase}};
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QPalette palette = appearancePalette(appearance);
        for (const Pair& pair : pairs)
            EXPECT_GE(contrastRatio(palette.color(pair.text), palette.color(pair.background)), 3.0)
                << (appearance == Appearance::dark ? "dark " : "light ") << pair.text << " on "
                << pair.background;
    }
    EXPECT_LT(appearancePalette(Appearance::dark).color(QPalette::Window).lightness(), 80);
    EXPECT_GT(appearancePalette(Appearance::light).color(QPalette::Window).lightness(), 200);
}

TEST(PlatformFont, DesignSizesKeepTheirProportionToTheDesktopFont) {
    const QFont previous = QApplication::font();
    QFont font = previous;
    font.setPointSizeF(10);
    QApplication::setFont(font);
    EXPECT_DOUBLE_EQ(platformPointSize(13), 10);
    EXPECT_DOUBLE_EQ(platformPointSize(26), 20);
    EXPECT_TRUE(platformFont(11, true).bold());
    QApplication::setFont(previous);
}

// The least contrast between the check box's edge and the window around it,
// over the ring of pixels just inside the indicator's rectangle.
double edgeContrast(QCheckBox& box) {
    box.resize(box.sizeHint());
    const QImage image = box.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const QColor window = box.palette().color(QPalette::Window);
    double best = 1;
    for (int x = indicator.left(); x <= indicator.right(); ++x)
        best = std::max(best, contrastRatio(image.pixelColor(x, indicator.top()), window));
    return best;
}

TEST(OutlinedIndicatorStyle, ACheckBoxKeepsAVisibleEdgeOnADarkScheme) {
    // A widget's style is not the widget's to delete: this one outlives the window.
    OutlinedIndicatorStyle style(QStyleFactory::create("Fusion"));
    QWidget window;
    window.setPalette(appearancePalette(Appearance::dark));
    auto* box = new QCheckBox("Start Kestovar when opening the session", &window);
    box->setStyle(&style);
    EXPECT_GE(edgeContrast(*box), 2.0);
    EXPECT_GE(contrastRatio(OutlinedIndicatorStyle::outlineColor(appearancePalette(Appearance::light)),
                            appearancePalette(Appearance::light).color(QPalette::Window)),
              2.0);
}

}  // namespace
}  // namespace kestovar::ui
