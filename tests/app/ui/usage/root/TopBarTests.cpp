// The popover's top bar and root page on the real status model: the master
// switch only asks and follows the status that comes back, "AlwaysOn" holds it,
// the scheduler button follows the frame's state, the total follows the root,
// the profile row takes its height from the activation and grows and shrinks
// with the default animation, the private band, and
// the order Tab takes through the bar.
#include <gtest/gtest.h>

#include <QLayout>
#include <QTest>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/host/UiStatusHostModel.h"
#include "app/ui/usage/root/MainView.h"
#include "app/ui/usage/root/RootListRows.h"
#include "app/ui/usage/rows/DynamicProgressBar.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/RowTransitions.h"
#include "platform/log/Log.h"
#include "shared/model/ByteCountFormatter.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

class TopBarTest : public test::UsageModelFixture {
protected:
    TopBarTest() {
        enter("firefox", "Firefox", 150000);
        enter("updates", "Software Updates", 50000);
    }
    ~TopBarTest() override {
        host.reset();
        (void)keys::alwaysOn().remove();
        (void)keys::privateMode().remove();
        test::processAll();
    }
    void makeHost() {
        auto model = uiModel;
        host = std::make_unique<MainHostViewController>(
            std::make_shared<UiStatusHostModel>(uiModel),
            [model](const HostEnvironment& environment) -> QWidget* {
                return new MainView(model, environment.navigation, environment.reduceMotion,
                                    rootListRows(model, environment.navigation), OverlayActions{});
            },
            nullptr);
        host->resize(320, 433);
        host->show();
        host->activateWindow();
        advance(0.3);
        deliverRefresh();
    }
    RootLevelView& root() const { return *qobject_cast<MainView*>(host->mainView())->rootLevelView(); }
    TopBarView& bar() const { return *root().topBar(); }
    OSXSwitch& control() const { return *bar().masterSwitch()->control(); }
    void setStatus(const std::function<void(ActivationStatus&)>& change) {
        ActivationStatus status = uiModel->activationStatus().get();
        change(status);
        uiModel->setActivationStatus(status);
        test::processAll();
    }
    std::vector<UserActivationRequest> filterRequests() const {
        std::vector<UserActivationRequest> found;
        for (const auto& r : requests)
            if (r.globalFilter) found.push_back(r);
        return found;
    }

    std::unique_ptr<MainHostViewController> host;
};

TEST_F(TopBarTest, AClickOnTheSwitchOnlyAsksAndTheSwitchFollowsTheStatusThatComesBack) {
    setFilterOn(false);
    makeHost();
    ASSERT_FALSE(control().isOn());
    QTest::mouseClick(&control(), Qt::LeftButton);
    test::processAll();
    const auto asked = filterRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].globalFilter, true);
    // Only the filter is asked for.
    UserActivationRequest onlyFilter;
    onlyFilter.globalFilter = true;
    EXPECT_EQ(asked[0], onlyFilter);
    EXPECT_FALSE(control().isOn()) << "the switch moved before the status came back";

    // Refused: the status stays off, so does the switch.
    setStatus([](ActivationStatus&) {});
    EXPECT_FALSE(control().isOn());
    // Granted: it moves.
    setFilterOn(true);
    EXPECT_TRUE(control().isOn());
    EXPECT_EQ(control().toolTip().toStdString(), "Turn off to access the live monitor and reports");
}

// The filter program's last answer is kept when a later call fails: the switch must not show it over
// the activation status.
TEST_F(TopBarTest, AfterAFailedCallTheSwitchShowsTheActivationStatusNotTheFiltersLastAnswer) {
    makeHost();
    const auto answer = [&](const ContentFilterClient::Result<bool>& reply) {
        ASSERT_FALSE(filterCalls.empty());
        filterCalls.back().reply(reply);
        filterCalls.clear();
        test::processAll();
    };
    setFilterOn(true);
    answer(ContentFilterClient::Result<bool>(true));
    ASSERT_EQ(uiModel->extensionFilterEnabled().get(), std::optional<bool>(true));
    ASSERT_TRUE(control().isOn());

    setFilterOn(false);
    answer(ContentFilterClient::Result<bool>(xpc::ServiceError(xpc::ServiceError::Code::timedOut)));
    ASSERT_EQ(uiModel->extensionFilterEnabled().get(), std::optional<bool>(true)) << "the stale answer stays";
    EXPECT_FALSE(control().isOn());
    EXPECT_FALSE(TopBarView::filterShown(*uiModel));
    EXPECT_EQ(control().toolTip().toStdString(), "Turn on to block / allow internet access per app");

    // Switched on while the connection is gone: on is what is asked, but nothing filters until a
    // program is back in step.
    setConnection(ConnectionState::invalidated);
    setFilterOn(true);
    EXPECT_FALSE(control().isOn());
    setConnection(ConnectionState::running);
    EXPECT_TRUE(control().isOn());
}

// While the filter program is started again or gone, the switch says what filters: nothing.
TEST_F(TopBarTest, TheSwitchShowsOnOnlyWhileAFilterProgramFilters) {
    makeHost();
    setFilterOn(true);
    ASSERT_TRUE(control().isOn());
    const struct {
        ConnectionState state;
        bool shown;
    } cases[] = {
        {ConnectionState::interrupted, false}, {ConnectionState::running, true},
        {ConnectionState::invalidated, false}, {ConnectionState::running, true},
        {ConnectionState::stopped, false},     {ConnectionState::running, true},
    };
    for (const auto& c : cases) {
        setConnection(c.state);
        EXPECT_EQ(control().isOn(), c.shown) << static_cast<int>(c.state);
        EXPECT_EQ(TopBarView::filterShown(*uiModel), c.shown) << static_cast<int>(c.state);
    }
    // Off stays off whatever the connection does.
    setFilterOn(false);
    setConnection(ConnectionState::running);
    EXPECT_FALSE(control().isOn());
}

TEST_F(TopBarTest, AlwaysOnHoldsTheSwitchWhoseTooltipStillFollowsTheFilter) {
    (void)keys::alwaysOn().write(true);
    setFilterOn(true);
    makeHost();
    test::processAll();
    EXPECT_FALSE(bar().masterSwitch()->isEnabled());
    QTest::mouseClick(&control(), Qt::LeftButton);
    test::processAll();
    EXPECT_TRUE(filterRequests().empty());
    setFilterOn(false);
    EXPECT_EQ(control().toolTip().toStdString(), "Turn on to block / allow internet access per app");
    (void)keys::alwaysOn().write(false);
    test::processAll();
    EXPECT_TRUE(bar().masterSwitch()->isEnabled());
}

TEST_F(TopBarTest, TheSchedulerButtonShowsAsTheFrameSaysAndCannotBeUsedWhileInactive) {
    makeHost();
    const struct {
        SchedulerStatus status;
        bool shown;
        bool enabled;
    } cases[] = {
        {SchedulerStatus::disabled, false, true}, {SchedulerStatus::inactive, true, false},
        {SchedulerStatus::suspended, true, true}, {SchedulerStatus::active, true, true},
        // A resumed scheduler has no tooltip to give: no bare button.
        {SchedulerStatus::resume, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.status)));
        setStatus([&](ActivationStatus& s) { s.schedulerStatus = c.status; });
        EXPECT_EQ(bar().schedulerButton()->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(bar().schedulerButton()->isEnabled(), c.enabled);
            EXPECT_FALSE(bar().schedulerButton()->toolTip().isEmpty());
        }
    }
    setStatus([](ActivationStatus& s) { s.schedulerStatus = SchedulerStatus::active; });
    requests.clear();
    QTest::mouseClick(bar().schedulerButton(), Qt::LeftButton);
    test::processAll();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].schedulerActivation.has_value());
}

TEST_F(TopBarTest, TheTotalIsTheRootsDisplayedTotal) {
    makeHost();
    const auto total = [&] { return presentation->rootBundle()->displayedTotalBytes(); };
    EXPECT_GT(total(), 0);
    EXPECT_EQ(bar().total()->text().toStdString(), ByteCountFormatter().string(total()));
    book("firefox", 2000000);
    advanceOneFullRefresh();
    deliverRefresh();
    EXPECT_EQ(bar().total()->text().toStdString(), ByteCountFormatter().string(total()));
    EXPECT_EQ(bar().total()->accessibleName(), bar().total()->text());
}

TEST_F(TopBarTest, TheProfileRowTakesItsHeightOnlyWhileAProfileIsSwitchedOrLimited) {
    makeHost();
    const struct {
        ProfileActivation activation;
        std::optional<std::int64_t> limit;
        int height;
    } cases[] = {
        {ProfileActivation::none, std::nullopt, 0},
        {ProfileActivation::none, 1000000, RootLevelView::profileRowHeight},
        {ProfileActivation::automatic, std::nullopt, RootLevelView::profileRowHeight},
        {ProfileActivation::manual, std::nullopt, RootLevelView::profileRowHeight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.activation));
        setStatus([&](ActivationStatus& s) {
            s.profileActivation = c.activation;
            s.trafficLimit = c.limit;
        });
        advance(kDefaultAnimationSeconds + 0.1);  // past the growth
        EXPECT_EQ(root().profileSelector()->parentWidget()->height(), c.height);
    }
}

// A change of the active profile's metering (a profile switched, a limit set or lifted) grows or shrinks the
// profile row with the default animation, from the height it had to the one it wants, and the list slides
// with it; a change that keeps the row as tall plays nothing, and reduced motion changes the height at once.
TEST_F(TopBarTest, AMeteringChangeAnimatesTheProfileRowsHeightAndTheListSlidesWithIt) {
    UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
    makeHost();
    QWidget& row = *root().profileSelector()->parentWidget();
    QVariantAnimation& animation = root().profileRowTransition().animation();
    const auto listTop = [&] {
        test::processAll();
        return root().list()->mapTo(&root(), QPoint(0, 0)).y();
    };
    ASSERT_FALSE(row.isVisible());
    const int listWithoutRow = listTop();

    setStatus([](ActivationStatus& s) { s.profileActivation = ProfileActivation::manual; });
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    const int wanted = root().profileRowTransition().target();
    EXPECT_EQ(wanted, row.layout()->sizeHint().height()) << "to the row's preferred height";
    EXPECT_GE(wanted, RootLevelView::profileRowHeight);
    EXPECT_EQ(animation.startValue().toInt(), 0);
    EXPECT_EQ(animation.duration(), static_cast<int>(kDefaultAnimationSeconds * 1000));
    animation.setCurrentTime(animation.duration() / 2);
    const int midway = listTop();
    EXPECT_GT(row.height(), 0);
    EXPECT_LT(row.height(), wanted);
    EXPECT_GT(midway, listWithoutRow) << "the list slides down with the row";
    animation.setCurrentTime(animation.duration());
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped) << "ran to its end";
    EXPECT_EQ(row.height(), wanted);
    const int listWithRow = listTop();
    EXPECT_GT(listWithRow, midway);

    // Switched automatically now: the row stays as tall, nothing plays.
    setStatus([](ActivationStatus& s) { s.profileActivation = ProfileActivation::automatic; });
    EXPECT_NE(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(row.height(), wanted);

    // No profile switched: the row shrinks to nothing and leaves the page.
    setStatus([](ActivationStatus& s) { s.profileActivation = ProfileActivation::none; });
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation.startValue().toInt(), wanted);
    EXPECT_EQ(animation.endValue().toInt(), 0);
    animation.setCurrentTime(animation.duration() / 2);
    EXPECT_TRUE(row.isVisible()) << "visible while it shrinks";
    EXPECT_LT(listTop(), listWithRow);
    animation.setCurrentTime(animation.duration());
    EXPECT_EQ(row.height(), 0);
    EXPECT_FALSE(row.isVisible());
    EXPECT_EQ(listTop(), listWithoutRow);

    // A limit set with reduced motion: the row takes its height at once.
    UniversalAccess::shared().setReduceMotion(true);
    setStatus([](ActivationStatus& s) { s.trafficLimit = 1000000; });
    EXPECT_NE(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(row.height(), root().profileRowTransition().target());
    EXPECT_GT(row.height(), 0);
    EXPECT_EQ(listTop(), listWithRow + row.height() - wanted);
    UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
}

TEST_F(TopBarTest, PrivateModeLaysABandBehindTheTopBar) {
    makeHost();
    const auto bandPixel = [&] {
        return root().grab().toImage().pixelColor(3, RootLevelView::privateBandHeight - 3);
    };
    const QColor plain = bandPixel();
    (void)keys::privateMode().write(true);
    test::processAll();
    ASSERT_TRUE(uiModel->privateMode().get());
    EXPECT_NE(bandPixel(), plain);
    // Only behind the bar.
    EXPECT_EQ(root().grab().toImage().pixelColor(3, RootLevelView::privateBandHeight + 40),
              root().grab().toImage().pixelColor(3, RootLevelView::privateBandHeight + 41));
    (void)keys::privateMode().write(false);
    test::processAll();
    EXPECT_EQ(bandPixel(), plain);
}

// The model starts its periodic refresh when the popover shows, before the page does: the root must
// be the presented item by then, or the model complains that it has nothing to refresh.
TEST_F(TopBarTest, TheFirstShowingFindsTheRootPresented) {
    LogCapture logs;
    makeHost();
    EXPECT_FALSE(logs.contains("Already subscribed")) << "the model started without a presented item";
    const auto& item = presentation->currentPresentedItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->asBundle()->uniqueKey(), PresentationRootBundle::kUniqueKey);
}

// A desktop font half again as large as the usual 10 points: every text of the page grows with it, and
// every box around text grows enough to hold it.
TEST_F(TopBarTest, ALargerDesktopFontGrowsTheBoxesAroundTextAndNothingClips) {
    struct FontGuard {
        QFont previous = QApplication::font();
        ~FontGuard() { QApplication::setFont(previous); }
    } guard;
    QFont larger = guard.previous;
    larger.setPointSizeF(15);
    QApplication::setFont(larger);
    setStatus([](ActivationStatus& s) {
        s.profileActivation = ProfileActivation::manual;
        s.schedulerStatus = SchedulerStatus::active;
    });
    makeHost();
    EXPECT_GE(bar().height(), TopBarView::barHeight * 3 / 2);
    EXPECT_NEAR(bar().periodPicker()->picker()->font().pointSizeF(), 15.0 * 10 / 13, 0.01)
        << "the picker keeps its size beside the desktop's text";
    EXPECT_GE(root().profileSelector()->parentWidget()->height(), RootLevelView::profileRowHeight * 3 / 2);
    ASSERT_FALSE(root().list()->rowsInOrder().empty());
    for (QWidget* row : root().list()->rowsInOrder()) {
        EXPECT_GE(row->height(), 44 * 3 / 2);
    }

    // No text is cut: each label and painted line is at least as tall as its font's line.
    std::vector<QWidget*> texts;
    for (QLabel* label : root().findChildren<QLabel*>()) texts.push_back(label);
    for (ElidedLabel* label : root().findChildren<ElidedLabel*>()) texts.push_back(label);
    for (DynamicProgressBar* barWithText : root().findChildren<DynamicProgressBar*>()) texts.push_back(barWithText);
    texts.push_back(bar().periodPicker()->picker());
    int checked = 0;
    for (QWidget* text : texts) {
        if (!text->isVisibleTo(&root()) || text->height() == 0) continue;
        ++checked;
        EXPECT_GE(text->height(), text->fontMetrics().height()) << text->metaObject()->className() << " "
                                                                << text->objectName().toStdString();
        // And its box lies inside its parent's.
        EXPECT_LE(text->geometry().bottom(), text->parentWidget()->height()) << text->metaObject()->className();
    }
    EXPECT_GT(checked, 5);
}

TEST_F(TopBarTest, TabGoesThroughTheBarInItsOrderThenToTheList) {
    setStatus([](ActivationStatus& s) {
        s.schedulerStatus = SchedulerStatus::active;
        s.profileActivation = ProfileActivation::manual;
    });
    makeHost();
    // Also once the period picker was made anew for filtering.
    for (const bool filterOn : {false, true}) {
        SCOPED_TRACE(filterOn ? "filtering" : "monitoring");
        setFilterOn(filterOn);
        control().setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> reached{QApplication::focusWidget()};
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.push_back(QApplication::focusWidget());
        }
        ASSERT_EQ(reached.size(), 6u);
        EXPECT_EQ(reached[0], &control());
        EXPECT_EQ(reached[1], bar().schedulerButton());
        EXPECT_EQ(reached[2], bar().periodPicker()->picker());
        EXPECT_EQ(reached[3], root().profileSelector()->picker());
        EXPECT_EQ(reached[4], bar().actionMenu());
        EXPECT_TRUE(root().list()->isAncestorOf(reached[5]));
    }
}

}  // namespace
}  // namespace kestovar::ui
