// The popover's widgets on the offscreen platform and the manual clock: Escape
// (after the content had its turn), the fade, dragging it off and back with the
// mouse, the close button, and a click elsewhere.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/desktop/WindowShape.h"
#include "app/ui/frame/popover/PopoverFrame.h"
#include "tests/app/ui/frame/popover/FakePopoverWindows.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Content that takes the first Escape for itself, as a search field being closed would.
class EscapeOnceContent final : public QLabel {
public:
    // A QLabel takes no focus by default; StrongFocus lets this one be focused by click and Tab,
    // like an input field.
    EscapeOnceContent() : QLabel("content") { setFocusPolicy(Qt::StrongFocus); }
    // Stops at 1, because later Escapes are passed on uncounted.
    int escapesTaken = 0;

protected:
    // Accepting the event ends its journey here, so nothing above the content sees the first
    // Escape.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && escapesTaken == 0) {
            ++escapesTaken;
            event->accept();
            return;
        }
        // An ignored key event travels on to the parent widget; that is how the second Escape, and
        // every other key, gets past the content.
        event->ignore();
    }
};

// Each test gets a fresh popover in front of a fake anchor. Time moves only through
// `time.advance()`, while `test::processAll()` lets pending events run, so a test that waits for a
// fade needs the former.
class PopoverWidgetTest : public ::testing::Test {
protected:
    PopoverWidgetTest() {
        anchor.rect = {400, 2, 24, 24};
        content = new EscapeOnceContent;
        frame = std::make_unique<PopoverFrame>(content, anchor);
    }
    ~PopoverWidgetTest() override {
        // Reset by hand rather than left to the member's destructor, so that the events handled
        // next run after the frame is gone but while `anchor` and `time` still exist.
        frame.reset();
        test::processAll();
    }
    Popover& popover() { return frame->popover(); }
    PopoverWindow& window() { return frame->window(); }

    // A failing ASSERT returns from this helper only; the calling test carries on.
    void open() {
        popover().toggle();
        test::processAll();
        ASSERT_TRUE(window().isVisible());
    }
    // A left-button drag of the window's background by `offset`, in four moves.
    void drag(QPoint offset) {
        // Halfway across the 320 wide window and 10 below its top edge, in global coordinates.
        const QPoint start = window().pos() + QPoint(160, 10);
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Multiplying before dividing keeps the last move exact: for {30, 80} the steps are (8,
        // 20), (15, 40), (23, 60) and (30, 80). A move names no button of its own, only the one
        // held down.
        for (int i = 1; i <= 4; ++i)
            send(QEvent::MouseMove, start + offset * i / 4, Qt::NoButton, Qt::LeftButton);
        // On release the left button is the cause of the event but no longer among those held.
        send(QEvent::MouseButtonRelease, start + offset, Qt::LeftButton, Qt::NoButton);
        test::processAll();
    }
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // Worked out anew for each event, because the window may have moved under the pointer
        // since the previous one.
        const QPoint local = global - window().pos();
        QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&window(), &event);
    }

    // Declared before `frame`, as is `anchor`, so both are built earlier and destroyed later than
    // the popover that uses them.
    test::UiClock time;
    test::FakeAnchor anchor;
    EscapeOnceContent* content;
    std::unique_ptr<PopoverFrame> frame;
};

TEST_F(PopoverWidgetTest, OpensUnderTheAnchorAsAFramelessToolWindowWithTheContent) {
    open();
    // The anchor spans x 400 to 424, so its middle is 412, and half the width of 320 puts the left
    // edge at 252. Its bottom is at 2 + 24 = 26, which leaves a gap of 6 above the window.
    EXPECT_EQ(window().geometry(), QRect(412 - 160, 32, 320, 433));
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window().staysOnTop());
    EXPECT_EQ(window().contentWidget(), content);
    EXPECT_EQ(content->window(), &window());
    window().setContentWidget(content);  // the same content again: nothing changes
    EXPECT_EQ(window().contentWidget(), content);
    EXPECT_FALSE(frame->closeButton().isVisible()) << "no close button while attached";
}

// Without a compositor nothing blends the transparent corners with the desktop:
// both windows are cut to their shapes by masks, and drawn opaque inside them.
TEST_F(PopoverWidgetTest, WithoutACompositorBothWindowsAreMaskedToTheirShapesAndFollowTheCompositor) {
    CompositorWatch& compositor = CompositorWatch::shared();
    ASSERT_TRUE(compositor.active()) << "the offscreen platform blends its windows";
    open();
    EXPECT_TRUE(window().mask().isEmpty());
    EXPECT_TRUE(frame->closeButton().mask().isEmpty());

    // The masks are checked with no event processing in between, so they must change within this
    // call.
    compositor.setActive(false);
    const QRegion shape = window().mask();
    EXPECT_EQ(shape, roundedRectRegion(window().size(), 16));
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    // The last pixel of a 320 by 433 window, in the bottom right corner.
    EXPECT_FALSE(shape.contains(QPoint(319, 432)));
    EXPECT_TRUE(shape.contains(QPoint(16, 0)));
    EXPECT_TRUE(shape.contains(QPoint(0, 16)));
    EXPECT_TRUE(shape.contains(QPoint(160, 200)));
    EXPECT_EQ(frame->closeButton().mask(), circleRegion(QSize(20, 20)));
    // Inside the mask the window is opaque, as the desktop does not show through.
    const QImage drawn = window().grab().toImage();
    EXPECT_EQ(qAlpha(drawn.pixel(5, 200)), 255);

    // A new size takes a new mask.
    window().resize(360, 500);
    test::processAll();
    // The window need not take exactly the size asked for, so the mask is compared with the size
    // it has. This check only ensures that it changed, as the old mask would otherwise pass.
    ASSERT_NE(window().size(), QSize(320, 433));
    EXPECT_EQ(window().mask(), roundedRectRegion(window().size(), 16));

    compositor.setActive(true);
    EXPECT_TRUE(window().mask().isEmpty()) << "a compositor that starts takes the mask away";
    EXPECT_TRUE(frame->closeButton().mask().isEmpty());
}

TEST(WindowShape, RoundedCornersAreCutRowByRowAndACircleIsRound) {
    const QRegion square = roundedRectRegion(QSize(40, 30), 0);
    EXPECT_EQ(square, QRegion(0, 0, 40, 30));
    const QRegion rounded = roundedRectRegion(QSize(40, 30), 8);
    EXPECT_EQ(rounded.boundingRect(), QRect(0, 0, 40, 30));
    // With radius 8 the arc's centre is (8, 8). The middle of pixel (1, 1) is about 9.2 away and
    // is cut, that of (3, 3) about 6.4 and stays; (36, 26) below mirrors (3, 3).
    for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 29), QPoint(39, 29), QPoint(1, 1)})
        EXPECT_FALSE(rounded.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint inside : {QPoint(8, 0), QPoint(0, 8), QPoint(20, 15), QPoint(3, 3), QPoint(36, 26)})
        EXPECT_TRUE(rounded.contains(inside)) << inside.x() << "," << inside.y();
    // Symmetric: each row loses as much on the left as on the right.
    for (int y = 0; y < 30; ++y) {
        int first = 0;
        while (first < 40 && !rounded.contains(QPoint(first, y))) ++first;
        // With `first` pixels missing on the left, the last one covered must be 39 - first. An
        // uncut row gives 0, so 39 is in and 40 is out; an empty row would give 40 and fail.
        EXPECT_TRUE(rounded.contains(QPoint(39 - first, y)) && !rounded.contains(QPoint(40 - first, y))) << y;
    }
    const QRegion circle = circleRegion(QSize(20, 20));
    EXPECT_TRUE(circle.contains(QPoint(10, 10)));
    EXPECT_TRUE(circle.contains(QPoint(10, 0)));
    EXPECT_FALSE(circle.contains(QPoint(1, 1)));
    EXPECT_FALSE(circle.contains(QPoint(18, 18)));
    // A default QSize is invalid, with both sides -1, and must give an empty region.
    EXPECT_TRUE(roundedRectRegion(QSize(), 8).isEmpty());
}

// A screen reader meets the popover by name; the content that holds the keyboard is named too.
TEST_F(PopoverWidgetTest, AScreenReaderFindsThePopoverNamed) {
    open();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Kestovar");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&frame->closeButton())->text(QAccessible::Name), "Close");
}

TEST_F(PopoverWidgetTest, EscapeGoesToTheContentFirstThenCloses) {
    open();
    content->setFocus();
    QTest::keyClick(content, Qt::Key_Escape);
    test::processAll();
    EXPECT_EQ(content->escapesTaken, 1);
    EXPECT_TRUE(popover().isShowing()) << "the content took the first Escape";

    QTest::keyClick(content, Qt::Key_Escape);
    test::processAll();
    EXPECT_FALSE(popover().isShowing());
    // `isShowing()` turns false at once, but the window remains until its fade has run.
    time.advance(0.5);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(PopoverWidgetTest, TheCloseFadeRunsOnTheManualClock) {
    open();
    EXPECT_DOUBLE_EQ(window().windowOpacity(), 1.0);
    popover().close();
    time.advance(0.2);
    EXPECT_TRUE(window().isVisible());
    // Wide bounds: the fade must be under way, whatever its exact curve.
    EXPECT_GT(window().windowOpacity(), 0.05);
    EXPECT_LT(window().windowOpacity(), 0.95);
    time.advance(0.25);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(PopoverWidgetTest, AClickDuringTheFadeBringsItBackForGood) {
    open();
    popover().close();
    time.advance(0.2);
    popover().toggle();
    test::processAll();
    EXPECT_DOUBLE_EQ(window().windowOpacity(), 1.0);
    // Well past the moment the interrupted fade would have ended, so a hide left over from it
    // would show here.
    time.advance(1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_DOUBLE_EQ(window().windowOpacity(), 1.0);
}

TEST_F(PopoverWidgetTest, DraggingItOffDetachesItAndBringingItBackAttachesIt) {
    open();
    const QRect home = window().geometry();
    drag({30, 80});
    EXPECT_EQ(popover().mode(), PopoverMode::detached);
    EXPECT_EQ(window().geometry(), home.translated(30, 80)) << "stays where dropped";
    EXPECT_TRUE(frame->closeButton().isVisible());
    // The 20 by 20 button overhangs the window's top left corner by 6 on both sides.
    EXPECT_EQ(frame->closeButton().pos(), window().pos() - QPoint(6, 6));

    // Together the two drags leave the window (10, 10) away from home, so the geometry below can
    // match only if it snaps.
    drag({-20, -70});
    EXPECT_EQ(popover().mode(), PopoverMode::attached);
    EXPECT_EQ(window().geometry(), home) << "snapped back under the anchor";
    time.advance(0.5);
    EXPECT_FALSE(frame->closeButton().isVisible());
}

TEST_F(PopoverWidgetTest, TheCloseButtonClosesADetachedPopover) {
    open();
    drag({0, 120});
    ASSERT_TRUE(frame->closeButton().isVisible());
    EXPECT_EQ(frame->closeButton().size(), QSize(20, 20));
    QTest::mouseClick(&frame->closeButton(), Qt::LeftButton, {}, QPoint(10, 10));
    test::processAll();
    time.advance(0.5);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(frame->closeButton().isVisible());
    EXPECT_FALSE(popover().isShowing());
}

TEST_F(PopoverWidgetTest, ThePointerLeavingFadesTheCloseButtonOutOnTheManualClock) {
    open();
    drag({0, 120});
    PopoverCloseButton& button = frame->closeButton();
    // Enter and leave events are sent by hand, as no real pointer moves in the test.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(window().pos() + QPoint(5, 5)));
    QApplication::sendEvent(&window(), &enter);
    time.advance(0.5);
    ASSERT_TRUE(button.isVisible());
    EXPECT_DOUBLE_EQ(button.windowOpacity(), 1.0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&window(), &leave);
    time.advance(0.09);
    EXPECT_DOUBLE_EQ(button.windowOpacity(), 1.0) << "nothing before the 0.1 s debounce";
    // Now 0.29 s after the leave, so about 0.19 s into the fade once the debounce is taken off.
    time.advance(0.2);
    EXPECT_TRUE(button.isVisible());
    EXPECT_GT(button.windowOpacity(), 0.05);
    EXPECT_LT(button.windowOpacity(), 0.95);
    time.advance(0.2);
    EXPECT_FALSE(button.isVisible());

    // Hovering the button itself brings it back and lights its disc.
    QApplication::sendEvent(&window(), &enter);
    time.advance(0.5);
    ASSERT_TRUE(button.isVisible());
    QEnterEvent onButton(QPointF(10, 10), QPointF(10, 10), QPointF(button.pos() + QPoint(10, 10)));
    QApplication::sendEvent(&button, &onButton);
    time.advance(0.5);
    EXPECT_TRUE(button.hovering());
    EXPECT_DOUBLE_EQ(button.discOpacity(), 1.0);
}

TEST_F(PopoverWidgetTest, LosingTheFocusClosesTheAttachedPopover) {
    QWidget elsewhere;
    elsewhere.show();
    open();
    window().activateWindow();
    test::processAll();
    // A popover that never became active cannot lose the focus, so there would be nothing to test.
    if (!window().isActiveWindow()) GTEST_SKIP() << "this platform does not activate windows";
    elsewhere.activateWindow();
    test::processAll();
    EXPECT_FALSE(popover().isShowing());
    time.advance(0.5);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(PopoverWidgetTest, APressOnOneOfItsMenusPastItsEdgeKeepsItOpenOneBesideTheMenuCloses) {
    open();
    QMenu menu;
    menu.addAction("Reset counters");
    menu.addAction("Show in detached window");
    // Starts 40 inside the right edge, so that the menu's width carries it beyond the popover.
    const QPoint corner = window().geometry().topRight() + QPoint(-40, 40);
    menu.popup(corner);
    test::processAll();
    ASSERT_TRUE(menu.isVisible());
    const QRect shown = menu.geometry();
    ASSERT_GT(shown.right(), window().geometry().right()) << "the menu must reach past the popover";
    const QPoint onItemOutside(window().geometry().right() + 10, shown.center().y());
    ASSERT_TRUE(shown.contains(onItemOutside));

    popover().mouseDownAnywhere({double(onItemOutside.x()), double(onItemOutside.y())});
    test::processAll();
    EXPECT_TRUE(popover().isShowing());

    menu.hide();
    test::processAll();
    // The same point as before, now with the menu hidden: the open menu, not the position, kept
    // the popover open.
    popover().mouseDownAnywhere({double(onItemOutside.x()), double(onItemOutside.y())});
    test::processAll();
    EXPECT_FALSE(popover().isShowing());
}

TEST_F(PopoverWidgetTest, StaysOnTopFollowsTheSettingWhileOpen) {
    open();
    window().activateWindow();
    test::processAll();
    popover().windowController().setStayOnTop(false);
    test::processAll();
    // Long enough for a close set off by the change of level to finish its fade and be noticed.
    time.advance(1);
    EXPECT_FALSE(window().staysOnTop());
    EXPECT_TRUE(popover().isShowing()) << "changing the level is no click elsewhere";
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), QRect(412 - 160, 32, 320, 433));
}

}  // namespace
}  // namespace kestovar::ui
