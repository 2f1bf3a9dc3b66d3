// The popover's main view in its host on a real presentation tree of twenty
// applications: the application rows in the model's order, a check box
// toggling its application once, a re-sort keeping each row and the keyboard
// focus, details pushed by the chevron and the root presented again when they
// are popped, Tab and Return reaching them without check boxes, the lockdown card over the list only, and the desktop's
// reduce-motion setting reaching the page container.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/frame/host/UiStatusHostModel.h"
#include "app/ui/frame/navigation/WidgetPage.h"
#include "app/ui/usage/details/BundleDetailsView.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/overlay/InfoOverflayView.h"
#include "app/ui/usage/overlay/OverlayContainer.h"
#include "app/ui/usage/root/MainView.h"
#include "app/ui/usage/root/RootListRows.h"
#include "app/ui/usage/overlay/FilterDisabledView.h"
#include "app/ui/usage/overlay/OverlayCard.h"
#include "app/ui/usage/rows/IconImage.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

class MainViewTest : public test::UsageModelFixture {
protected:
    MainViewTest() {
        for (int i = 0; i < 20; ++i)
            enter("app" + std::to_string(i), "Application " + std::to_string(i), 10000 + 1000 * i);
    }
    ~MainViewTest() override {
        host.reset();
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
            nullptr, reduceMotion);
        host->resize(320, 433);
        host->show();
        host->activateWindow();
        advance(0.3);
        deliverRefresh();
    }
    MainView& mainView() const { return *qobject_cast<MainView*>(host->mainView()); }
    AppListView& list() const { return *mainView().rootLevelView()->list(); }
    RootBundleListRow* row(const std::string& key) const {
        return qobject_cast<RootBundleListRow*>(list().rowOf(key));
    }
    std::vector<std::string> shownKeys() const {
        std::vector<std::string> keys;
        for (QWidget* r : list().rowsInOrder()) keys.push_back(qobject_cast<RootBundleListRow*>(r)->uniqueKey());
        return keys;
    }
    bool rootPresented() const {
        const auto& item = presentation->currentPresentedItem();
        return item && item->kind() == AppTreeItem::Kind::bundle &&
               item->asBundle()->uniqueKey() == PresentationRootBundle::kUniqueKey;
    }

    CurrentValueSubject<bool> reduceMotion{false};
    std::unique_ptr<MainHostViewController> host;
    // The key of the application whose details page is on top, empty for another page.
    std::string detailsShown() const {
        auto* page = qobject_cast<BundleDetailsView*>(
            mainView().container()->pageWidget(host->mainViewNavModel()->topView()));
        return page ? page->bundle()->uniqueKey() : std::string();
    }
};

TEST_F(MainViewTest, TheHostShowsOneApplicationRowPerListedApplicationInTheModelsOrder) {
    makeHost();
    ASSERT_NE(qobject_cast<MainView*>(host->mainView()), nullptr);
    EXPECT_TRUE(presentation->presented());
    EXPECT_TRUE(rootPresented());
    ASSERT_EQ(shownKeys().size(), 20u);
    EXPECT_EQ(shownKeys(), sortedKeys());
    // A screen reader names the box by its application and the chevron by whose details it opens.
    setFilterOn(true);
    RootBundleListRow* app4 = row("app4");
    ASSERT_NE(app4, nullptr);
    EXPECT_EQ(app4->checkBox()->accessibleName().toStdString(), "Application 4");
    EXPECT_EQ(app4->detailsButton()->accessibleName().toStdString(), "Details of Application 4");
}

TEST_F(MainViewTest, ACheckBoxClickTogglesItsApplicationOnceAndSendsItsRules) {
    setFilterOn(true);
    makeHost();
    RootBundleListRow* app4 = row("app4");
    ASSERT_TRUE(app4->checkBox()->isVisible());
    const bool before = bundle("app4")->enabled();
    ruleSets.clear();
    QTest::mouseClick(app4->checkBox(), Qt::LeftButton);
    advance(0.3);
    EXPECT_EQ(bundle("app4")->enabled(), !before);
    EXPECT_TRUE(bundle("app4")->userTouched());
    EXPECT_EQ(ruleSets, (std::vector<std::pair<std::string, bool>>{{"app4", !before}}));
    EXPECT_EQ(app4->checkBox()->isChecked(), !before);
}

TEST_F(MainViewTest, AReSortKeepsTheRowWidgetsAndTheFocusOnItsRow) {
    setFilterOn(true);
    makeHost();
    std::map<std::string, QWidget*> before;
    for (const auto& key : shownKeys()) before[key] = list().rowOf(key);
    row("app5")->checkBox()->setFocus();
    ASSERT_TRUE(row("app5")->checkBox()->hasFocus());

    book("app5", 4000000);
    book("app1", 3000000);
    deliverRefresh();
    ASSERT_EQ(shownKeys(), sortedKeys());
    EXPECT_EQ(shownKeys()[0], "app5");
    EXPECT_EQ(shownKeys()[1], "app1");
    for (const auto& [key, widget] : before) {
        EXPECT_EQ(list().rowOf(key), widget) << key;
    }
    EXPECT_TRUE(row("app5")->checkBox()->hasFocus());
    EXPECT_LT(row("app5")->y(), row("app1")->y());
    EXPECT_LT(row("app1")->y(), row("app19")->y());
}

TEST_F(MainViewTest, TheChevronPushesDetailsAndPoppingThemPresentsTheRootAgain) {
    makeHost();
    list().scrollArea()->setFocus();
    ASSERT_TRUE(list().scrollArea()->hasFocus());
    RootBundleListRow* app6 = row("app6");
    app6->detailsButton()->show();
    QTest::mouseClick(app6->detailsButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_EQ(detailsShown(), "app6");
    // The keyboard left the root page with it, so Escape and the search shortcut still reach the host.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(mainView().rootLevelView()->isAncestorOf(focused));
    EXPECT_TRUE(focused == host.get() || host->isAncestorOf(focused));
    const auto& navigation = *host->mainViewNavModel();
    EXPECT_EQ(navigation.currentPage.get(), "BundleDetailsView");
    EXPECT_FALSE(rootPresented());

    host->mainViewNavModel()->pop();
    advance(0.5);
    EXPECT_EQ(navigation.currentPage.get(), "RootLevelView");
    EXPECT_TRUE(rootPresented());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(mainView().rootLevelView()->isAncestorOf(QApplication::focusWidget())) << "the keyboard is back in the list";
}

TEST_F(MainViewTest, WithoutCheckBoxesTabReachesTheFirstRowsDetailsAndReturnOpensThem) {
    setFilterOn(false);
    makeHost();
    ASSERT_EQ(uiModel->uiMode().get(), UIMode::monitor);
    // The model's order differs from the order the rows were made in: Tab follows what is shown.
    book("app7", 5000000);
    deliverRefresh();
    ASSERT_EQ(shownKeys().front(), "app7");
    RootBundleListRow* first = row("app7");
    ASSERT_FALSE(first->checkBox()->isVisible()) << "monitoring lists no check boxes";
    EXPECT_FALSE(first->detailsShown()) << "the chevron waits for the pointer or the keyboard";

    uiModel->setSearchBarDisplayed(true);
    SearchBar* search = mainView().rootLevelView()->searchBar();
    ASSERT_TRUE(search->isVisible());
    search->field()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(search->field()->hasFocus());
    // From the field Tab goes to the bar's own "Done", then into the list: no stop without a mark between.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(search->isAncestorOf(QApplication::focusWidget()));
    ASSERT_NE(QApplication::focusWidget(), search->field());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first->detailsButton())
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_TRUE(first->detailsShown());
    EXPECT_TRUE(first->focusInside()) << "the row marks where the keyboard is";
    auto* focus = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->text(QAccessible::Name), "Details of " + first->nameLabel().text());

    // The next Tab goes on to the second row's chevron, in the order shown.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row(shownKeys()[1])->detailsButton());
    EXPECT_FALSE(first->detailsShown());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), first->detailsButton());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    advance(0.5);
    EXPECT_EQ(detailsShown(), "app7");
}

TEST_F(MainViewTest, LockdownCoversOnlyTheListItsRowsTakeNoClicks) {
    setFilterOn(true);
    makeHost();
    // A details page open before the lockdown is not covered.
    row("app3")->detailsButton()->show();
    QTest::mouseClick(row("app3")->detailsButton(), Qt::LeftButton);
    advance(0.5);
    setSessionMode(FilterMode::lockdown);
    advance(0.1);
    ASSERT_NE(list().overlayContainer(), nullptr);
    EXPECT_EQ(list().overlayContainer()->kind(), OverlayKind::limitReached);
    QWidget* page = mainView().container()->pageWidget(host->mainViewNavModel()->topView());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(page->graphicsEffect(), nullptr);

    host->mainViewNavModel()->pop();
    advance(0.5);
    RootBundleListRow* app4 = row("app4");
    const bool before = bundle("app4")->enabled();
    QTest::mouseClick(app4->checkBox(), Qt::LeftButton);
    QTest::mouseClick(app4->detailsButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_EQ(bundle("app4")->enabled(), before);
    EXPECT_FALSE(bundle("app4")->userTouched());
    EXPECT_EQ(detailsShown(), "") << "no details page was pushed over the root";

    auto* info = qobject_cast<InfoOverflayView*>(list().overlayContainer()->content());
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info->card()->button(), Qt::LeftButton);
    test::processAll();
    UserActivationRequest onlyBypass;
    onlyBypass.bypassLockdown = true;
    EXPECT_EQ(requests, std::vector<UserActivationRequest>{onlyBypass});
}

// The cards over the list line up with the rows' icons (as the list monitors: no check boxes before them):
// the card's painted edge with the icon's visible tile.
TEST_F(MainViewTest, TheCardsOverTheListLineUpWithTheRowIcons) {
    struct Case {
        const char* name;
        ConnectionState connection;
    };
    const Case cases[] = {{"filter lost", ConnectionState::interrupted}, {"filter stopped", ConnectionState::stopped}};
    for (const Case& c : cases) {
        setConnection(ConnectionState::running);
        makeHost();
        RootBundleListRow* first = row(shownKeys().at(0));
        ASSERT_NE(first, nullptr) << c.name;
        // Where the tile shows inside the icon: its first column that is not transparent.
        const QImage tile = rowIconImage("", first->bundle()->localizedDisplayName(), RootBundleListRow::kIconSide);
        int firstColumn = 0;
        while (firstColumn < tile.width() && [&] {
            for (int y = 0; y < tile.height(); ++y)
                if (tile.pixelColor(firstColumn, y).alpha() > 0) return false;
            return true;
        }())
            ++firstColumn;
        const int iconLeft = first->icon().mapTo(host.get(), QPoint(0, 0)).x() +
                             firstColumn * first->icon().width() / tile.width();
        setConnection(c.connection);
        advance(0.5);
        ASSERT_NE(list().overlayContainer(), nullptr) << c.name;
        auto* view = qobject_cast<FilterDisabledView*>(list().overlayContainer()->content());
        ASSERT_NE(view, nullptr) << c.name;
        const OverlayCard* card = view->card();
        const QRect painted = card->cardRect().translated(card->mapTo(host.get(), QPoint(0, 0)));
        EXPECT_EQ(painted.left(), iconLeft) << c.name;
        const QRect space(card->mapTo(host.get(), QPoint(0, 0)), card->size());
        EXPECT_EQ(space.x() + space.width() - (painted.x() + painted.width()), painted.x() - space.x())
            << c.name << ": as far in from the right";
        host.reset();
        test::processAll();
    }
}

// Where the user left the list is where it stands after a re-sort, after a details page was pushed and
// popped, and after the popover was closed and opened again.
TEST_F(MainViewTest, TheListKeepsItsScrollOffsetAcrossAReSortAPageAndAReopening) {
    makeHost();
    QScrollBar* bar = list().scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 150) << "twenty rows do not fit";
    // Scrolled by the wheel, as a user does.
    QWheelEvent wheel(QPointF(100, 100), list().scrollArea()->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list().scrollArea()->viewport(), &wheel);
    const int left = bar->value();
    ASSERT_GT(left, 0);
    ASSERT_LT(left, bar->maximum());

    book("app2", 5000000);
    book("app17", 10);
    deliverRefresh();
    ASSERT_EQ(shownKeys().front(), "app2");
    EXPECT_EQ(bar->value(), left) << "after a re-sort";

    RootBundleListRow* app6 = row("app6");
    app6->detailsButton()->show();
    QTest::mouseClick(app6->detailsButton(), Qt::LeftButton);
    advance(0.5);
    ASSERT_EQ(detailsShown(), "app6");
    deliverRefresh();
    host->mainViewNavModel()->pop();
    advance(0.5);
    deliverRefresh();
    EXPECT_EQ(bar->value(), left) << "after a details page";

    // Closed: the model stops refreshing; opened again on the root page.
    host->hide();
    advance(3.0);
    host->show();
    advance(0.5);
    deliverRefresh();
    EXPECT_EQ(bar->value(), left) << "after the popover was opened again";

    // The filter program sends its whole model again (as after a reconnection), with the list on screen, under a
    // details page, and while the popover is closed: the list is empty for a moment, then every application
    // comes back, and the list with them to where it was.
    const auto replaceModel = [&] {
        presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::delete_,
                                                                     XPCPayload::empty()));
        deliverRefresh();
        EXPECT_EQ(shownKeys().size(), 0u) << "emptied";
        for (int i = 0; i < 20; ++i)
            enter("app" + std::to_string(i), "Application " + std::to_string(i), 10000 + 1000 * i);
        presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::new_,
                                                                     XPCPayload::completed()));
        deliverRefresh();
    };
    replaceModel();
    EXPECT_EQ(bar->value(), left) << "after a new model on screen";
    EXPECT_EQ(list().keptScrollOffset(), left);

    row("app6")->detailsButton()->show();
    QTest::mouseClick(row("app6")->detailsButton(), Qt::LeftButton);
    advance(0.5);
    replaceModel();
    host->mainViewNavModel()->pop();
    advance(0.5);
    deliverRefresh();
    EXPECT_EQ(bar->value(), left) << "after a new model under a details page";

    host->hide();
    advance(0.5);
    replaceModel();
    advance(3.0);
    host->show();
    advance(0.5);
    deliverRefresh();
    EXPECT_EQ(bar->value(), left) << "after a new model while the popover was closed";

    // A scroll of the user's own is kept from then on.
    QApplication::sendEvent(list().scrollArea()->viewport(), &wheel);
    ASSERT_GT(bar->value(), left);
    EXPECT_EQ(list().keptScrollOffset(), bar->value());
}

TEST_F(MainViewTest, TheDesktopsReduceMotionReachesThePageContainer) {
    reduceMotion.send(true);
    makeHost();
    EXPECT_TRUE(mainView().container()->reduceMotion());
    reduceMotion.send(false);
    EXPECT_FALSE(mainView().container()->reduceMotion());
}

}  // namespace
}  // namespace kestovar::ui
