// The coloured, orderable and delegate-telling scroll views.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStyleFactory>
#include <vector>

#include "app/ui/frame/controls/views/ColoredView.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/frame/controls/views/KVScrollViewDelegate.h"
#include "app/ui/frame/controls/views/OrderableView.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Checks three views by what they draw, how they order siblings and what they report. The colour
// test reads rendered pixels back, the ordering test reads the parent's child list, and the scroll
// view tests use a delegate that records its calls, running pending events after showing or
// resizing. pixelAt takes widget coordinates and multiplies them by the device pixel ratio of the
// grabbed image, so at a ratio of 2 the point (10, 10) is read at pixel (20, 20).
QColor pixelAt(QWidget& widget, int x, int y) {
    const QImage image = widget.grab().toImage();
    return image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
}

TEST(ColoredViewTest, ShowsThePaletteFrameColourUntilAColourIsSetThenThatColour) {
    ColoredView view;
    view.resize(20, 20);
    EXPECT_EQ(view.backgroundColor(), view.palette().color(QPalette::Mid));
    EXPECT_EQ(pixelAt(view, 10, 10).rgb(), view.palette().color(QPalette::Mid).rgb());

    // Unset, it follows the palette (light to dark).
    QPalette dark = view.palette();
    dark.setColor(QPalette::Mid, QColor(40, 40, 40));
    view.setPalette(dark);
    EXPECT_EQ(pixelAt(view, 10, 10).rgb(), QColor(40, 40, 40).rgb());

    view.setBackgroundColor(QColor(200, 30, 30));
    EXPECT_EQ(view.backgroundColor(), QColor(200, 30, 30));
    EXPECT_EQ(pixelAt(view, 10, 10).rgb(), QColor(200, 30, 30).rgb());
}

TEST(OrderableViewTest, StartsAtZeroAndStacksHigherOrdersAbove) {
    QWidget parent;
    std::vector<OrderableView*> views;
    // The two zeros check ties: views 1 and 3 must keep their order in the vector, so from back to
    // front the result is 1, 3, 2, 0.
    for (int order : {2, 0, 1, 0}) {
        auto* view = new OrderableView(&parent);
        EXPECT_EQ(view->zOrder(), 0);
        view->setZOrder(order);
        views.push_back(view);
    }
    OrderableView::stackByZOrder(views);
    // Qt stacks later children above earlier ones.
    const QObjectList children = parent.children();
    const std::vector<QObject*> expected{views[1], views[3], views[2], views[0]};
    EXPECT_EQ(std::vector<QObject*>(children.begin(), children.end()), expected);
}

class RecordingDelegate final : public KVScrollViewDelegate {
public:
    int backgroundUpdates = 0;
    std::vector<double> scales;
    void updateBackgroundLayer() override { ++backgroundUpdates; }
    void backgroundContentsScaleChanged(double scale) override { scales.push_back(scale); }
};

TEST(KVScrollViewTest, TellsItsDelegateOfSizePaletteAndScreenDensity) {
    RecordingDelegate delegate;
    KVScrollView view;
    view.setWidget(new QLabel("schedule"));
    view.setDelegate(&delegate);

    view.resize(200, 120);
    view.show();
    test::processAll();
    // The expected density follows the scale factor the tests are started with, 1 if unset.
    // Comparing whole vectors also requires exactly one report for the first showing.
    const double expectedScale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    EXPECT_EQ(delegate.scales, std::vector<double>{expectedScale});
    EXPECT_GE(delegate.backgroundUpdates, 1);

    // Zeroed because the count after the first showing is only bounded from below; from here on
    // the counts are exact.
    delegate.backgroundUpdates = 0;
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, Qt::black);
    view.setPalette(palette);
    // No events are processed before this check, so the delegate has to be told within setPalette
    // itself.
    EXPECT_EQ(delegate.backgroundUpdates, 1);
    view.resize(220, 120);
    test::processAll();
    EXPECT_EQ(delegate.backgroundUpdates, 2);

    // Shown again on the same screen: the density did not change.
    view.hide();
    view.show();
    test::processAll();
    EXPECT_EQ(delegate.scales.size(), 1u);
    view.setDelegate(nullptr);
}

TEST(KVScrollViewTest, WithoutADelegateItIsAPlainScrollArea) {
    KVScrollView view;
    view.setWidget(new QLabel("schedule"));
    view.resize(100, 50);
    view.show();
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, Qt::black);
    view.setPalette(palette);
    // Showing, resizing and the palette change are the triggers of the test above, here with no
    // delegate to call.
    test::processAll();
    EXPECT_EQ(view.delegate(), nullptr);
    EXPECT_NE(view.widget(), nullptr);
}

}  // namespace
}  // namespace kestovar::ui
