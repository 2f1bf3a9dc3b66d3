// The menu-bar frame behind the shell's interfaces, offscreen: the icon the
// shell picks reaches the status item, the popover opens around the host, and
// Escape in the popover closes the search bar first, then asks the shell to close.
#include <gtest/gtest.h>

#include <QTest>

#include "app/calendar/Calendar.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/shell/frame/FrameComponents.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/usage/root/MainView.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar {
namespace {

using ui::test::processAll;

// Builds the real frame parts on top of each other: the status model over the presentation model,
// the host over the status model, and the popover over the host and the tray item. processAll()
// delivers what they queue, so the tests call it between an action and its check.
class FrameComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        ui::UiStatusModel::Services services;
        // Ignores the request and never calls the completion; these tests do not switch the
        // filter.
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        // A fixed zone keeps the calendar independent of the machine's own time zone.
        services.calendar = Calendar::fixed("UTC");
        status = std::make_shared<FrameUiStatus>(ui::UiStatusModel::make(presentation, services), [] {});
        host = std::make_shared<FrameHost>(status->model());
        item = std::make_shared<FrameStatusItem>(std::make_unique<QMenu>());
        popover = std::make_shared<FramePopover>(*host, *item);
        processAll();
    }
    void TearDown() override {
        // Torn down in the reverse order of SetUp, because the popover was given references to the
        // host and the item and must go before them.
        popover.reset();
        item.reset();
        host.reset();
        status.reset();
        presentation.reset();
        // Runs what the teardown queued while the clock and the sandbox still exist.
        processAll();
    }

    shell_test::Sandbox sandbox;
    ui::test::UiClock time;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<FrameUiStatus> status;
    std::shared_ptr<FrameHost> host;
    std::shared_ptr<FrameStatusItem> item;
    std::shared_ptr<FramePopover> popover;
};

TEST_F(FrameComponentsTest, TheShellsIconReachesTheTrayItem) {
    // Both icons are set in turn, so neither check can pass just because the item happened to
    // start with that image.
    item->setIcon(StatusItemIcon::disabled);
    processAll();
    EXPECT_EQ(item->item().image(), ui::StatusImage::menuIconDisabled);
    item->setIcon(StatusItemIcon::normal);
    processAll();
    EXPECT_EQ(item->item().image(), ui::StatusImage::menuIcon);
}

TEST(FrameHostTest, ThePagesFollowTheDesktopsReduceMotionSetting) {
    shell_test::Sandbox sandbox;
    ui::test::UiClock time;
    auto access = std::make_shared<ui::UniversalAccess>(nullptr);
    access->setReduceMotion(true);
    // The shared object is process-wide. It is installed before the host is built, so the first
    // check below covers the value found at the start and the second a change made while the host
    // is running.
    ui::UniversalAccess::setShared(access);
    auto presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
    ui::UiStatusModel::Services services;
    services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
    services.calendar = Calendar::fixed("UTC");
    {
        // The inner scope destroys the host before the last change of the setting, which then has
        // to find no page left to update.
        FrameHost host(ui::UiStatusModel::make(presentation, services));
        processAll();
        auto* root = qobject_cast<ui::MainView*>(host.content()->mainView());
        ASSERT_NE(root, nullptr) << "the popover shows the application list";
        EXPECT_TRUE(root->container()->reduceMotion());
        access->setReduceMotion(false);
        processAll();
        EXPECT_FALSE(root->container()->reduceMotion());
    }
    access->setReduceMotion(true);  // the host is gone: nothing to reach
    processAll();
    // Takes the shared object away again so that the setting does not leak into later tests.
    ui::UniversalAccess::setShared(nullptr);
}

TEST_F(FrameComponentsTest, TheTrayClickTogglesThePopoverAroundTheHostAndPresentsIt) {
    EXPECT_FALSE(popover->isShowing());
    emit item->item().clicked();
    processAll();
    ASSERT_TRUE(popover->isShowing());
    EXPECT_TRUE(popover->frame().window().isAncestorOf(host->content()));
    // Opening has to reach both models: the status model behind the pages and the presentation
    // model below it.
    EXPECT_TRUE(status->model()->presented());
    EXPECT_TRUE(presentation->presented());
}

TEST_F(FrameComponentsTest, EscapeClosesTheSearchBarFirstThenAsksTheShellToClose) {
    std::vector<ShellSignal> closeRequests;
    auto subscription = host->closeParentRequests().sink([&](const ShellSignal& s) { closeRequests.push_back(s); });
    popover->toggle();
    processAll();
    // With the search bar open, the first Escape is used up by closing it and no close request
    // goes out. The second finds no search bar and becomes the request.
    status->model()->setSearchBarDisplayed(true);
    processAll();

    QTest::keyClick(&popover->frame().window(), Qt::Key_Escape);
    processAll();
    EXPECT_FALSE(status->model()->searchBarDisplayed().get());
    EXPECT_TRUE(closeRequests.empty());

    QTest::keyClick(&popover->frame().window(), Qt::Key_Escape);
    processAll();
    EXPECT_EQ(closeRequests.size(), 1u);
}

TEST_F(FrameComponentsTest, AnActivationRequestMadeElsewhereGoesOutThroughTheStatusModel) {
    std::vector<UserActivationRequest> requests;
    auto subscription =
        status->userActivationRequests().sink([&](const UserActivationRequest& r) { requests.push_back(r); });
    processAll();
    // Drops whatever arrived on subscribing, so that the count below covers the unlock request
    // alone.
    requests.clear();
    UserActivationRequest unlock;
    unlock.bypassLockdown = true;
    status->sendUserActivationRequest(unlock);
    processAll();
    ASSERT_EQ(requests.size(), 1u);
    // Compared as an optional, so a request that lost the field on its way fails just as one
    // carrying false would.
    EXPECT_EQ(requests[0].bypassLockdown, std::optional<bool>(true));
}

}  // namespace
}  // namespace kestovar
