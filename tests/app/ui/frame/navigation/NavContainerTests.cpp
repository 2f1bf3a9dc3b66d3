// The container on the manual clock: the slide, the end step, a pop that comes
// before the push's end step, showing the container again, the cross-fade.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/ui/frame/navigation/NavContainer.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

using TopView = NavigationModel::TopView;
constexpr int W = 320;
constexpr int H = 433;

std::shared_ptr<WidgetPage> makePage(const std::string& id) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromStdString(id));
    return std::make_shared<WidgetPage>(id, widget);
}

// Where a page is drawn, in the container's coordinates.
int drawnX(const NavContainer& c, const std::shared_ptr<WidgetPage>& p) {
    return p->widget()->mapTo(&c, QPoint(0, 0)).x();
}

// The part of a page that is not clipped away, in the container's coordinates.
QRect visiblePart(const NavContainer& c, const std::shared_ptr<WidgetPage>& p) {
    QWidget* frame = p->widget()->parentWidget();
    const QRect frameRect(frame->mapTo(&c, QPoint(0, 0)), frame->size());
    const QRect pageRect(p->widget()->mapTo(&c, QPoint(0, 0)), p->widget()->size());
    return frameRect.intersected(pageRect).intersected(c.rect());
}

struct Fixture {
    test::UiClock time;
    std::shared_ptr<NavigationModel> model = std::make_shared<NavigationModel>();
    std::shared_ptr<WidgetPage> root = makePage("RootLevelView");
    std::shared_ptr<WidgetPage> detail = makePage("BundleDetailsView");
    NavContainer container{model, root};

    Fixture() {
        container.resize(W, H);
        container.show();
        test::processAll();
    }
};

TEST(NavContainerTest, ShowingPlacesTheRootWithoutMovement) {
    Fixture f;
    EXPECT_EQ(f.model->stackDepth.get(), 1);
    EXPECT_EQ(f.container.pageWidget(TopView::one), f.root->widget());
    EXPECT_EQ(drawnX(f.container, f.root), 0);
    EXPECT_FALSE(f.container.isSliding());
    EXPECT_TRUE(f.root->widget()->isVisible());
}

TEST(NavContainerTest, PushSlidesInOnTheClockAndTheEndStepEmptiesTheOldSlot) {
    Fixture f;
    f.model->push(f.detail);
    test::processAll();
    EXPECT_TRUE(f.container.isSliding());
    EXPECT_EQ(drawnX(f.container, f.detail), W);
    EXPECT_EQ(drawnX(f.container, f.root), 0);

    f.time.advance(0.15);
    const int detailX = drawnX(f.container, f.detail);
    const int rootX = drawnX(f.container, f.root);
    EXPECT_GT(detailX, 0);
    EXPECT_LT(detailX, W);
    EXPECT_LT(rootX, 0);
    EXPECT_GT(rootX, -W / 2);
    // The new page is in front; the old one shows only left of its left edge.
    EXPECT_EQ(visiblePart(f.container, f.root).right() + 1, detailX);
    EXPECT_TRUE(f.model->transitioning.get());

    f.time.advance(0.2);
    EXPECT_FALSE(f.container.isSliding());
    EXPECT_EQ(drawnX(f.container, f.detail), 0);
    EXPECT_FALSE(f.model->transitioning.get());
    EXPECT_EQ(f.container.pageWidget(TopView::one), nullptr);
    EXPECT_FALSE(f.root->widget()->isVisible());
    EXPECT_EQ(f.container.pageWidget(TopView::two), f.detail->widget());
}

// Qt counts animation time from the driver's start: a slide long after the
// last animation must still begin at its start, not jump to its end.
TEST(NavContainerTest, ASlideLongAfterTheLastAnimationStillMovesFrameByFrame) {
    Fixture f;
    f.time.advance(5.0);
    f.model->push(f.detail);
    f.time.advance(0.15);
    EXPECT_TRUE(f.container.isSliding());
    EXPECT_GT(drawnX(f.container, f.detail), W / 4);
    EXPECT_LT(drawnX(f.container, f.detail), 3 * W / 4);
    f.time.advance(0.2);
    EXPECT_EQ(drawnX(f.container, f.detail), 0);
}

TEST(NavContainerTest, PopUncoversThePreviousPageFromTheLeft) {
    Fixture f;
    f.model->push(f.detail);
    f.time.advance(0.31);
    f.model->pop();
    test::processAll();
    EXPECT_EQ(drawnX(f.container, f.root), -W / 2);
    f.time.advance(0.15);
    const int detailX = drawnX(f.container, f.detail);
    EXPECT_GT(detailX, 0);
    EXPECT_LT(detailX, W);
    // The outgoing page stays in front; the uncovered one shows left of it.
    EXPECT_EQ(visiblePart(f.container, f.root).right() + 1, detailX);

    f.time.advance(0.16);
    EXPECT_EQ(drawnX(f.container, f.root), 0);
    EXPECT_EQ(visiblePart(f.container, f.root), QRect(0, 0, W, H));
    EXPECT_EQ(f.container.pageWidget(TopView::two), nullptr);
    EXPECT_FALSE(f.model->transitioning.get());
}

// Pop before the push's end step: the root must come back in full, not stay
// where the push's slide left it beside an emptied slot.
TEST(NavContainerTest, PopBeforeThePushHasEndedShowsTheWholeRoot) {
    for (double wait : {0.0, 0.1, 0.25}) {
        Fixture f;
        f.model->push(f.detail);
        f.time.advance(wait);
        f.model->pop();
        f.time.advance(0.5);
        EXPECT_EQ(f.model->stackDepth.get(), 1) << wait;
        EXPECT_FALSE(f.model->transitioning.get()) << wait;
        EXPECT_EQ(f.container.pageWidget(TopView::one), f.root->widget()) << wait;
        EXPECT_EQ(f.container.pageWidget(TopView::two), nullptr) << wait;
        EXPECT_EQ(visiblePart(f.container, f.root), QRect(0, 0, W, H)) << wait;
    }
}

TEST(NavContainerTest, AnOlderEndStepDoesNotCutANewerSlideShort) {
    Fixture f;
    f.model->push(f.detail);
    f.time.advance(0.2);
    f.model->pop();
    // The push's end step falls due now; the pop's slide goes on.
    f.time.advance(0.15);
    EXPECT_TRUE(f.model->transitioning.get());
    EXPECT_EQ(f.container.pageWidget(TopView::two), f.detail->widget());
    f.time.advance(0.2);
    EXPECT_FALSE(f.model->transitioning.get());
    EXPECT_EQ(f.container.pageWidget(TopView::two), nullptr);
}

TEST(NavContainerTest, ShowingAgainStartsFromOneRoot) {
    Fixture f;
    f.model->push(f.detail);
    f.time.advance(0.31);
    f.container.hide();
    f.container.show();
    test::processAll();
    EXPECT_EQ(f.model->stackDepth.get(), 1);
    EXPECT_EQ(f.model->currentPage.get(), "RootLevelView");
    EXPECT_EQ(f.container.pageWidget(TopView::one), f.root->widget());
    EXPECT_EQ(drawnX(f.container, f.root), 0);
    EXPECT_FALSE(f.container.isSliding());
    // No old page left underneath for a back step to reach.
    f.model->pop();
    EXPECT_EQ(f.model->currentPage.get(), "RootLevelView");
}

// Closed after going back from a detail page: the last step was a pop, and the root placed on
// showing again must not be clipped against a front page that is no longer there.
TEST(NavContainerTest, ShowingAgainAfterGoingBackShowsTheWholeRoot) {
    Fixture f;
    f.model->push(f.detail);
    f.time.advance(0.31);
    f.model->pop();
    f.time.advance(0.31);
    EXPECT_EQ(visiblePart(f.container, f.root), QRect(0, 0, W, H));
    f.container.hide();
    f.container.show();
    test::processAll();
    EXPECT_EQ(f.model->currentPage.get(), "RootLevelView");
    EXPECT_EQ(visiblePart(f.container, f.root), QRect(0, 0, W, H));
    f.time.advance(0.31);
    EXPECT_EQ(visiblePart(f.container, f.root), QRect(0, 0, W, H));
}

TEST(NavContainerTest, WithReduceMotionPagesChangeInPlace) {
    Fixture f;
    f.container.setReduceMotion(true);
    f.time.advance(0.31);  // past the delay before fades animate
    f.model->push(f.detail);
    test::processAll();
    // The end step runs at once; nothing slides.
    EXPECT_FALSE(f.model->transitioning.get());
    EXPECT_FALSE(f.container.isSliding());
    EXPECT_EQ(f.container.pageWidget(TopView::one), nullptr);
    EXPECT_EQ(drawnX(f.container, f.detail), 0);
    f.model->pop();
    test::processAll();
    EXPECT_EQ(drawnX(f.container, f.root), 0);
    EXPECT_EQ(f.container.pageWidget(TopView::two), nullptr);
}

TEST(NavContainerTest, ThePagesOutliveTheContainer) {
    auto model = std::make_shared<NavigationModel>();
    auto root = makePage("RootLevelView");
    {
        NavContainer container(model, root);
        container.show();
        test::processAll();
        ASSERT_EQ(root->widget()->parentWidget() != nullptr, true);
    }
    ASSERT_NE(root->widget(), nullptr);
    EXPECT_EQ(root->widget()->parentWidget(), nullptr);
}

}  // namespace
}  // namespace kestovar::ui
