// The application list on a real presentation tree of twenty applications
// under a manual clock: rows follow the model's order, a re-sort moves the same
// row widgets and keeps focus and scroll, rows come and go with the list, and
// the overlay of a lockdown or a stopped filter covers the rows; a search
// that narrows the list does not lose the user's place in it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/model/PresentationAppTreeModel.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/usage/list/AppListView.h"
#include "app/ui/usage/rows/RowTransitions.h"
#include "app/ui/usage/overlay/ConditionalOverlay.h"
#include "app/ui/usage/overlay/FilterDisabledView.h"
#include "app/ui/usage/overlay/InfoOverflayView.h"
#include "app/ui/usage/overlay/OverlayContainer.h"
#include "tests/app/ui/usage/support/PopoverMaterial.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

// A row as small as the list needs: the application's check box.
class ListTestRow final : public QWidget {
public:
    explicit ListTestRow(std::shared_ptr<PresentationBundle> bundle) : bundle(std::move(bundle)) {
        auto* layout = new QHBoxLayout(this);
        box = new QCheckBox(QString::fromStdString(this->bundle->localizedDisplayName()), this);
        box->setChecked(this->bundle->enabled());
        layout->addWidget(box);
        setFixedHeight(44);
        setFocusProxy(box);
        QObject::connect(box, &QCheckBox::clicked, [this](bool on) { this->bundle->setEnabledByUser(on); });
    }
    std::shared_ptr<PresentationBundle> bundle;
    QCheckBox* box = nullptr;
    int refreshes = 0;
};

class AppListViewTest : public test::UsageModelFixture {
protected:
    AppListViewTest() {
        for (int i = 0; i < 20; ++i)
            enter("app" + std::to_string(i), "Application " + std::to_string(i), 10000 + 1000 * i);
        presentRoot();
        deliverRefresh();
    }
    std::unique_ptr<AppListView> makeList(std::function<bool(QWidget*)> animates = {}) {
        AppListView::Rows rows;
        rows.animates = std::move(animates);
        rows.make = [this](const std::shared_ptr<PresentationBundle>& b) {
            ++made;
            return new ListTestRow(b);
        };
        rows.rebind = [](QWidget* row, const std::shared_ptr<PresentationBundle>& b) {
            static_cast<ListTestRow*>(row)->bundle = b;
        };
        rows.refresh = [](QWidget* row) { ++static_cast<ListTestRow*>(row)->refreshes; };
        auto list = std::make_unique<AppListView>(uiModel, rows, OverlayActions{[this] { ++restarts; }, [] {}});
        list->resize(320, 433);
        list->show();
        test::processAll();
        return list;
    }
    static std::vector<std::string> keysOf(const AppListView& list) {
        std::vector<std::string> keys;
        for (QWidget* row : list.rowsInOrder()) keys.push_back(static_cast<ListTestRow*>(row)->bundle->uniqueKey());
        return keys;
    }
    static ListTestRow* row(const AppListView& list, const std::string& key) {
        return static_cast<ListTestRow*>(list.rowOf(key));
    }
    int made = 0;
    int restarts = 0;
};

TEST_F(AppListViewTest, AReSortMovesTheSameRowsAndKeepsFocusAndScroll) {
    auto list = makeList();
    ASSERT_EQ(made, 20);
    ASSERT_EQ(keysOf(*list), sortedKeys());
    EXPECT_FALSE(list->emptyNote()->isVisible());
    EXPECT_EQ(keysOf(*list).front(), "app19") << "sorted by data usage";
    std::map<std::string, QWidget*> before;
    for (int i = 0; i < 20; ++i) before["app" + std::to_string(i)] = list->rowOf("app" + std::to_string(i));
    // The rows are laid out in the list's order.
    const auto rows = list->rowsInOrder();
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(rows[i - 1]->y(), rows[i]->y());
    }

    list->activateWindow();
    row(*list, "app7")->box->setFocus();
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100) << "twenty rows do not fit";
    bar->setValue(100);

    // app7 and app3 take the most data: the next full refresh sorts them to the top.
    book("app7", 900000);
    book("app3", 800000);
    deliverRefresh();
    const auto keys = keysOf(*list);
    EXPECT_EQ(keys[0], "app7");
    EXPECT_EQ(keys[1], "app3");
    EXPECT_EQ(made, 20) << "no row was rebuilt";
    for (const auto& [key, widget] : before) {
        EXPECT_EQ(list->rowOf(key), widget) << key;
    }
    const auto moved = list->rowsInOrder();
    for (size_t i = 1; i < moved.size(); ++i) {
        EXPECT_LT(moved[i - 1]->y(), moved[i]->y());
    }
    EXPECT_TRUE(row(*list, "app7")->box->hasFocus());
    EXPECT_EQ(bar->value(), 100);
    EXPECT_GT(row(*list, "app12")->refreshes, 0) << "rows read their application after each batch";
    // The scheduled refreshes of the model keep the same rows too.
    advance(2.5);
    for (const auto& [key, widget] : before) {
        EXPECT_EQ(list->rowOf(key), widget) << key;
    }
    EXPECT_EQ(keysOf(*list), sortedKeys());

    // Tab goes through the rows in the order shown: from the top row to the second.
    row(*list, "app7")->box->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(row(*list, "app3")->box->hasFocus());
}

// A re-sort moves each row from where it stood to its new place over the default animation's time,
// easing in and out; not with reduced motion, nor while a row does not animate yet (it just appeared).
TEST_F(AppListViewTest, AReSortGlidesTheRowsToTheirNewPlaces) {
    struct Case {
        const char* name;
        bool reduced;
        bool rowsAnimate;
        bool glides;
    } cases[] = {
        {"rows that animate", false, true, true},
        {"reduced motion", true, true, false},
        {"rows that just appeared", false, false, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniversalAccess::shared().setReduceMotion(c.reduced);
        auto list = makeList([&c](QWidget*) { return c.rowsAnimate; });
        QWidget* mover = list->rowOf("app" + std::to_string(round));
        const QPoint before = mover->pos();
        // The smallest application takes the most data: the next refresh puts it on top.
        book("app" + std::to_string(round), 10'000'000 * (round + 1));
        deliverRefresh();
        ASSERT_EQ(keysOf(*list).front(), "app" + std::to_string(round));
        QPropertyAnimation* move = list->moveOf(mover);
        EXPECT_EQ(move != nullptr, c.glides);
        if (move) {
            const QPoint target = move->endValue().toPoint();
            EXPECT_LT(target.y(), before.y());
            EXPECT_EQ(mover->pos(), before) << "it starts where it stood";
            advance(kDefaultAnimationSeconds / 2);
            test::processAll();
            EXPECT_LT(mover->y(), before.y());
            EXPECT_GT(mover->y(), target.y());
            advance(kDefaultAnimationSeconds);
            test::processAll();
            EXPECT_EQ(mover->pos(), target);
            EXPECT_EQ(list->moveOf(mover), nullptr);
        }
        // Wherever it went, every row stands in the list's order.
        const auto rows = list->rowsInOrder();
        for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1]->y(), rows[i]->y());
        ++round;
    }
    UniversalAccess::shared().setReduceMotion(false);
}

TEST_F(AppListViewTest, ANewApplicationAddsOneRowAndAFullRefreshKeepsTheRows) {
    auto list = makeList();
    QWidget* app5 = list->rowOf("app5");
    enter("newcomer", "Newcomer", 5000000);
    deliverRefresh();
    EXPECT_EQ(made, 21);
    EXPECT_EQ(keysOf(*list), sortedKeys());
    EXPECT_EQ(keysOf(*list).front(), "newcomer");
    EXPECT_EQ(list->rowOf("app5"), app5);

    // The extension sends the whole tree again: new objects, the same keys, the same rows.
    presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::delete_,
                                                                 XPCPayload::empty()));
    test::processAll();
    for (int i = 0; i < 20; ++i) {
        if (i == 4) continue;  // this one is gone
        enter("app" + std::to_string(i), "Application " + std::to_string(i), 10000 + 1000 * i);
    }
    deliverRefresh();
    EXPECT_EQ(keysOf(*list), sortedKeys());
    EXPECT_EQ(list->rowOf("app4"), nullptr);
    EXPECT_EQ(list->rowOf("app5"), app5);
    EXPECT_EQ(row(*list, "app5")->bundle, bundle("app5")) << "the row reads the new object";
    EXPECT_EQ(made, 21);
}

TEST_F(AppListViewTest, LockdownCoversTheRowsWhichTakeNoClicksAndUnlockAsksToBypass) {
    setFilterOn(true);
    auto list = makeList();
    ListTestRow* app2 = row(*list, "app2");
    const bool allowed = bundle("app2")->enabled();
    ASSERT_EQ(app2->box->isChecked(), allowed);
    setSessionMode(FilterMode::lockdown);
    ASSERT_TRUE(uiModel->infoOverlayDisplayed().get());
    OverlayContainer* container = list->overlayContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->kind(), OverlayKind::limitReached);
    EXPECT_TRUE(container->isVisible());
    EXPECT_NE(list->scrollArea()->graphicsEffect(), nullptr) << "blurred";

    QTest::mouseClick(app2->box, Qt::LeftButton);
    QTest::keyClick(app2->box, Qt::Key_Space);
    test::processAll();
    EXPECT_EQ(bundle("app2")->enabled(), allowed);
    EXPECT_FALSE(bundle("app2")->userTouched());

    auto* info = qobject_cast<InfoOverflayView*>(container->content());
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info->card()->button(), Qt::LeftButton);
    test::processAll();
    UserActivationRequest onlyBypass;
    onlyBypass.bypassLockdown = true;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], onlyBypass);

    // Lifted: the rows work again.
    setSessionMode(FilterMode::normal);
    EXPECT_EQ(list->overlayContainer(), nullptr);
    EXPECT_EQ(list->scrollArea()->graphicsEffect(), nullptr);
    app2->box->setFocus();
    QTest::keyClick(app2->box, Qt::Key_Space);
    test::processAll();
    EXPECT_EQ(bundle("app2")->enabled(), !allowed);
    EXPECT_TRUE(bundle("app2")->userTouched());
}

TEST_F(AppListViewTest, AStoppedFilterOffersEnableFilterOverTheList) {
    auto list = makeList();
    setConnection(ConnectionState::stopped);
    OverlayContainer* container = list->overlayContainer();
    ASSERT_NE(container, nullptr);
    auto* card = qobject_cast<FilterDisabledView*>(container->content());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->card()->button()->text().toStdString(), "Enable filter");
    QTest::mouseClick(card->card()->button(), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
    setConnection(ConnectionState::running);
    EXPECT_EQ(list->overlayContainer(), nullptr);
}

TEST_F(AppListViewTest, AnEmptyListStillShowsTheOverlay) {
    presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::delete_,
                                                                 XPCPayload::empty()));
    deliverRefresh();
    auto list = makeList();
    EXPECT_TRUE(list->rowsInOrder().empty());
    EXPECT_TRUE(list->emptyNote()->isVisible()) << "an empty list says so";
    setConnection(ConnectionState::interrupted);
    ASSERT_NE(list->overlayContainer(), nullptr);
    EXPECT_EQ(list->overlayContainer()->kind(), OverlayKind::filterDisabled);
}

TEST_F(AppListViewTest, TheEmptyNoteSaysWhetherNothingMatchesTheSearchOrNothingWasUsed) {
    auto list = makeList();
    const auto search = [&](bool shown, const std::string& text) {
        uiModel->setSearchBarDisplayed(shown);
        uiModel->setSearchText(text);
        test::processAll();
        deliverRefresh();
        test::processAll();
    };
    const struct {
        bool barShown;
        std::string text;
        bool rowsListed;
        std::string note;
    } cases[] = {
        {true, "zzz-no-such-application", false, "No application matches the search"},
        {true, "Application 1", true, ""},
        // Text left behind in a closed search bar filters nothing.
        {false, "zzz-no-such-application", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.barShown ? " (bar shown)" : " (bar hidden)"));
        search(c.barShown, c.text);
        EXPECT_EQ(!list->rowsInOrder().empty(), c.rowsListed);
        EXPECT_EQ(list->emptyNote()->isVisible(), !c.rowsListed);
        if (!c.rowsListed) {
            EXPECT_EQ(list->emptyNote()->text().toStdString(), c.note);
        }
    }
    // Nothing used the network: the note says that, search or not.
    search(false, "");
    presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::delete_,
                                                                 XPCPayload::empty()));
    deliverRefresh();
    test::processAll();
    ASSERT_TRUE(list->rowsInOrder().empty());
    EXPECT_EQ(list->emptyNote()->text().toStdString(), "No network activity to show");
}

// A search narrows the list and the bar gives up the offset it cannot reach; the user's place is kept
// all the same, and clearing the search finds the list there again. A scroll of the user's within the results
// is their new place.
TEST_F(AppListViewTest, ASearchThatNarrowsTheListThenClearsPutsItBackWhereTheUserLeftIt) {
    auto list = makeList();
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    const auto search = [&](const std::string& text) {
        uiModel->setSearchBarDisplayed(!text.empty());
        uiModel->setSearchText(text);
        test::processAll();
        deliverRefresh();
        test::processAll();
    };
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);
    ASSERT_EQ(list->keptScrollOffset(), 300);

    search("Application 1");  // 1 and 10 to 19
    ASSERT_EQ(list->rowsInOrder().size(), 11u);
    EXPECT_LT(bar->value(), 300);
    EXPECT_EQ(bar->value(), bar->maximum()) << "as far as the shorter list reaches";
    EXPECT_EQ(list->keptScrollOffset(), 300) << "the bar's move is not the user's";
    search("zzz-no-such-application");
    EXPECT_EQ(bar->value(), 0);
    search("");
    ASSERT_EQ(list->rowsInOrder().size(), 20u);
    EXPECT_EQ(bar->value(), 300);

    search("Application 1");
    bar->setValue(20);
    search("");
    EXPECT_EQ(bar->value(), 20);
    EXPECT_EQ(list->keptScrollOffset(), 20);
}

// The list lies on the popover's one rounded material: nothing it paints squares the popover's corners or
// covers the translucent fill with a second, opaque one, light or dark, at 1x and 2x, with or without the
// blurred overlay over it (the blur spreads the scroll bar and rows towards the corners).
TEST_F(AppListViewTest, TheListKeepsThePopoversRoundedCornersInEveryAppearance) {
    struct Case {
        const char* name;
        bool dark;
        qreal scale;
        bool overlay;
    };
    for (const Case& c : {Case{"light", false, 1, false}, Case{"dark", true, 1, false}, Case{"light 2x", false, 2, false},
                          Case{"dark 2x", true, 2, false}, Case{"dark, blurred under a card", true, 2, true}}) {
        SCOPED_TRACE(c.name);
        auto list = makeList();
        if (c.overlay) list->findChild<ConditionalOverlay*>()->setCondition(true);
        PopoverWindow window;
        window.setContentWidget(list.get());
        const test::PopoverPixels pixels = test::renderPopover(window, c.dark, c.scale);
        EXPECT_EQ(pixels.cornerAlpha, (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_GE(pixels.middleAlpha, 230);
        list->setParent(nullptr);
    }
}

}  // namespace
}  // namespace kestovar::ui
