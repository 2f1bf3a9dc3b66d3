// The dimming mask window on the offscreen platform: input-transparent at the
// window system and never active, over its owner's whole frame as the owner
// moves, resizes, hides and goes, dimming with the shadow colour of the palette
// it is shown in, and hidden while no compositor could blend it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWindow>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/popover/MaskWindow.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

class MaskWindowTest : public ::testing::Test {
protected:
    MaskWindowTest() : owner(std::make_unique<QWidget>()) {
        owner->setGeometry(120, 80, 300, 200);
        owner->show();
        test::processAll();
    }
    ~MaskWindowTest() override {
        CompositorWatch::shared().setActive(true);
        owner.reset();
        test::processAll();
    }
    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<QWidget> owner;
};

TEST_F(MaskWindowTest, LetsEveryInputThroughAndNeverTakesTheFocus) {
    auto* mask = new MaskWindow(owner.get());
    test::processAll();
    ASSERT_TRUE(mask->isVisible());
    ASSERT_NE(mask->windowHandle(), nullptr);
    // The window system flags are what an X server or compositor is told: an empty input region, no focus.
    // (The offscreen platform activates every window it shows, so the focus itself is not asked here.)
    const Qt::WindowFlags system = mask->windowHandle()->flags();
    EXPECT_TRUE(system.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(system.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(system.testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(system & Qt::WindowType_Mask, Qt::Tool) << "kept above its owner, out of the task bar";
    EXPECT_FALSE(system.testFlag(Qt::WindowStaysOnTopHint)) << "a normal level: above its owner only";
    EXPECT_EQ(mask->windowHandle()->transientParent(), owner->windowHandle());
    EXPECT_TRUE(mask->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(mask->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(mask->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(mask->accessibleName().isEmpty()) << "a screen reader meets a named window";
}

TEST_F(MaskWindowTest, CoversItsOwnerAndFollowsItsMovesSizesAndVisibility) {
    auto* mask = new MaskWindow(owner.get());
    test::processAll();
    EXPECT_EQ(mask->owner(), owner.get());
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());
    EXPECT_TRUE(mask->isVisible());

    owner->move(40, 60);
    test::processAll();
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());
    EXPECT_EQ(mask->pos(), QPoint(40, 60)) << "the owner's frame moved there";

    owner->resize(420, 260);
    test::processAll();
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());
    EXPECT_TRUE(mask->geometry().contains(owner->geometry()));

    owner->hide();
    test::processAll();
    EXPECT_FALSE(mask->isVisible()) << "a hidden owner leaves nothing dimmed";
    owner->setGeometry(10, 20, 200, 100);
    owner->show();
    test::processAll();
    EXPECT_TRUE(mask->isVisible());
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());
    EXPECT_TRUE(mask->geometry().contains(QRect(10, 20, 200, 100)));
}

TEST_F(MaskWindowTest, AMaskOfAChildWidgetCoversTheChildsWholeWindow) {
    auto* child = new QWidget(owner.get());
    child->setGeometry(10, 10, 50, 50);
    auto* mask = new MaskWindow(child);
    test::processAll();
    EXPECT_EQ(mask->owner(), owner.get());
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());
}

TEST_F(MaskWindowTest, GoesWithItsOwnerAndIsReleasedWhenClosed) {
    QPointer<MaskWindow> mask = new MaskWindow(owner.get());
    test::processAll();
    ASSERT_TRUE(mask->isVisible());
    owner->close();
    test::processAll();
    ASSERT_TRUE(mask);
    EXPECT_FALSE(mask->isVisible()) << "closed with its owner";

    owner.reset();
    EXPECT_TRUE(mask.isNull()) << "deleted with its owner";

    owner = std::make_unique<QWidget>();
    owner->show();
    mask = new MaskWindow(owner.get());
    test::processAll();
    mask->close();
    runDeferredDeletes();
    EXPECT_TRUE(mask.isNull()) << "a closed mask is released";
    owner->move(5, 5);  // the owner no longer reaches the mask that went
    test::processAll();
}

// Both appearances: the shade is the palette's shadow colour at 40 %, over every pixel of the mask.
TEST_F(MaskWindowTest, DimsWithTheShadowColourOfItsPalette) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        QPalette palette = appearancePalette(appearance);
        owner->setPalette(palette);
        auto* mask = new MaskWindow(owner.get());
        test::processAll();
        const QImage drawn = mask->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor shadow = palette.color(QPalette::Shadow);
        for (const QPoint at : {QPoint(0, 0), QPoint(150, 100), QPoint(299, 199)}) {
            const QColor pixel = QColor::fromRgba(drawn.pixel(at));
            EXPECT_EQ(pixel.alpha(), qRound(MaskWindow::dimming * 255)) << at.x() << "," << at.y();
            EXPECT_NEAR(pixel.red(), shadow.red(), 2);
            EXPECT_NEAR(pixel.green(), shadow.green(), 2);
            EXPECT_NEAR(pixel.blue(), shadow.blue(), 2);
        }
        delete mask;
    }
}

// Without a compositor the translucent shade would be an opaque black sheet over the owner.
TEST_F(MaskWindowTest, StaysHiddenWhileNoCompositorBlendsIt) {
    CompositorWatch& compositor = CompositorWatch::shared();
    ASSERT_TRUE(compositor.active()) << "the offscreen platform blends its windows";
    compositor.setActive(false);
    auto* mask = new MaskWindow(owner.get());
    test::processAll();
    EXPECT_FALSE(mask->composited());
    EXPECT_FALSE(mask->isVisible());

    compositor.setActive(true);
    test::processAll();
    EXPECT_TRUE(mask->isVisible());
    EXPECT_EQ(mask->geometry(), owner->frameGeometry());

    compositor.setActive(false);
    test::processAll();
    EXPECT_FALSE(mask->isVisible());
}

}  // namespace
}  // namespace kestovar::ui
