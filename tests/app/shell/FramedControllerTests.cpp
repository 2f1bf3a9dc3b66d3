// The application controller on the real menu-bar frame, offscreen: the
// frame's status keeps the stores the controller hands it, and when the
// platform says the application turned active the popover opens for
// screen-reader users only; a second start opens it also where the desktop
// has no tray.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "app/calendar/Calendar.h"
#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/shell/AppController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ApplicationActivation.h"
#include "app/shell/frame/FrameComponents.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar {
namespace {

using ui::test::processAll;

// The application controller on the real frame (status model, host, tray
// icon, popover) and fakes for everything behind it.
class FramedControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        access = std::make_shared<ui::UniversalAccess>(nullptr);
        ui::UniversalAccess::setShared(access);
        auto store = HistoryStore::openInMemory();
        ASSERT_TRUE(store.ok());
        fakes.history.store = store.value();
        presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());

        AppController::Components components = fakes.components();
        components.makeUiStatusModel = [this] {
            ui::UiStatusModel::Services services;
            services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
            services.calendar = Calendar::fixed("UTC");
            status = std::make_shared<FrameUiStatus>(ui::UiStatusModel::make(presentation, services), [] {});
            return status;
        };
        components.makeHost = [this](ShellUiStatus&) {
            host = std::make_shared<FrameHost>(status->model());
            return host;
        };
        components.makeStatusItem = [this] {
            item = std::make_shared<FrameStatusItem>(std::make_unique<QMenu>());
            return item;
        };
        components.makePopover = [this](ShellHost&, ShellStatusItem&) {
            popover = std::make_shared<FramePopover>(*host, *item);
            return popover;
        };
        controller = AppController::make(std::move(components));
        controller->start(false);
        fakes.model->ready.send(true);
        processAll();
        ASSERT_TRUE(controller->ready());

        AppDelegate::Services services;
        services.showPopover = [this] { controller->showPopover(); };
        services.mainQueue = DispatchQueue::main();
        delegate = AppDelegate::make(std::move(services));
    }
    void TearDown() override {
        QObject::disconnect(activation);
        delegate.reset();
        controller.reset();
        popover.reset();
        item.reset();
        host.reset();
        status.reset();
        presentation.reset();
        processAll();
        ui::UniversalAccess::setShared(nullptr);
    }

    // The platform's word on the application's state, as Qt hands it on (the offscreen
    // platform keeps the application active once a window was, so the test speaks for it).
    void platformSays(Qt::ApplicationState state) {
        emit qApp->applicationStateChanged(state);
        processAll();
    }

    shell_test::Sandbox sandbox;
    ui::test::UiClock time;
    shell_test::FakeComponents fakes;
    std::shared_ptr<ui::UniversalAccess> access;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<FrameUiStatus> status;
    std::shared_ptr<FrameHost> host;
    std::shared_ptr<FrameStatusItem> item;
    std::shared_ptr<FramePopover> popover;
    std::shared_ptr<AppController> controller;
    std::shared_ptr<AppDelegate> delegate;
    QMetaObject::Connection activation;
};

TEST_F(FramedControllerTest, TheFramesStatusKeepsTheHistoryStoreForTheWindowsThatNeedIt) {
    ASSERT_NE(fakes.history.store, nullptr);
    EXPECT_EQ(status->historyStore(), fakes.history.store);
}

TEST_F(FramedControllerTest, ActivationOpensThePopoverOnlyWhileAScreenReaderRuns) {
    struct Case {
        const char* name;
        bool screenReader;
        Qt::ApplicationState state;
        bool opens;
    };
    const Case cases[] = {{"active, no screen reader", false, Qt::ApplicationActive, false},
                          {"active, screen reader announced", true, Qt::ApplicationActive, true},
                          {"inactive, screen reader", true, Qt::ApplicationInactive, false},
                          {"hidden, screen reader", true, Qt::ApplicationHidden, false},
                          {"active, screen reader gone again", false, Qt::ApplicationActive, false}};
    activation = followApplicationActivation([this] { delegate->applicationDidBecomeActive(); });
    for (const Case& c : cases) {
        if (popover->isShowing()) popover->toggle();
        processAll();
        ASSERT_FALSE(popover->isShowing()) << c.name;
        access->setVoiceOverRunning(c.screenReader);
        platformSays(c.state);
        EXPECT_EQ(popover->isShowing(), c.opens) << c.name;
    }
    // Without the connection nothing reaches the delegate.
    QObject::disconnect(activation);
    if (popover->isShowing()) popover->toggle();
    processAll();
    ASSERT_FALSE(popover->isShowing());
    access->setVoiceOverRunning(true);
    platformSays(Qt::ApplicationActive);
    EXPECT_FALSE(popover->isShowing());
}

TEST_F(FramedControllerTest, AnOpenPopoverStaysOpenAndReopeningOpensAClosedOne) {
    access->setVoiceOverRunning(true);
    popover->toggle();
    processAll();
    ASSERT_TRUE(popover->isShowing());
    delegate->applicationDidBecomeActive();
    processAll();
    EXPECT_TRUE(popover->isShowing()) << "activation never closes the popover";

    popover->toggle();
    processAll();
    ASSERT_FALSE(popover->isShowing());
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    processAll();
    EXPECT_TRUE(popover->isShowing());
}

TEST_F(FramedControllerTest, WithoutATrayASecondStartOpensThePopoverNearThePointer) {
    // The offscreen platform, like a desktop without a tray, has none: the delegate asks Qt.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    access->setVoiceOverRunning(false);
    ASSERT_FALSE(popover->isShowing());
    const QPoint pointer(420, 260);
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer);

    activation = followApplicationActivation([this] { delegate->applicationDidBecomeActive(); });
    platformSays(Qt::ApplicationActive);
    EXPECT_FALSE(popover->isShowing()) << "turning active alone opens nothing";

    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    processAll();
    ASSERT_TRUE(popover->isShowing());
    const QRect shown = popover->frame().window().geometry();
    // Hung below the pointer, with the pointer over its width.
    EXPECT_LE(shown.left(), pointer.x());
    EXPECT_GE(shown.right(), pointer.x());
    EXPECT_GE(shown.top(), pointer.y());
    EXPECT_LE(shown.top(), pointer.y() + 40);
}

}  // namespace
}  // namespace kestovar
