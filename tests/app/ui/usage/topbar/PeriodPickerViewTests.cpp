// The period picker on a real status model over a real presentation tree, with
// the user defaults in a temporary home: the button shows the model's period in
// the menu of the filter's state, a choice goes into the model and its default,
// and turning filtering on or off builds the other menu's button.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/topbar/ReportAndHistoryPickerView.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/frame/controls/menus/PopupChoice.h"
#include "tests/app/ui/frame/status/StatusTestEnvironment.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

using T = TrafficCounterType;

class PeriodPickerViewTest : public test::UsageModelFixture {
protected:
    PeriodPickerViewTest() {
        periodSink = uiModel->trafficCounterTypePublisher().sink(
            [this](const TrafficCounterPeriods& pair) { periodPairs.push_back(pair); });
    }
    ~PeriodPickerViewTest() override { periodSink.cancel(); }

    std::unique_ptr<ReportAndHistoryPickerView> makeView() {
        auto view = std::make_unique<ReportAndHistoryPickerView>(uiModel);
        view->resize(240, 30);
        view->show();
        test::processAll();
        return view;
    }

    // The text of the stored defaults, as the file in the temporary home holds it.
    static std::string storedDefaultsText() {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(test::xdgConfigHome() / "kestovar")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    std::vector<TrafficCounterPeriods> periodPairs;
    Cancellable periodSink;
};

TEST_F(PeriodPickerViewTest, TheButtonShowsTheModelsPeriodInTheMenuOfTheFiltersState) {
    struct Case {
        bool filterOn;
        T period;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {true, T::session, 1, "This session"},  {true, T::today, 2, "Today"},
        {true, T::week, 3, "This week"},        {true, T::month, 4, "This month"},
        {true, T::undefined, 1, "This session"}, {true, T::weekAll, 1, "This session"},
        {false, T::liveMonitor, 0, "Live monitor"}, {false, T::sessionAll, 0, "Live monitor"},
        {false, T::todayAll, 3, "Today"},        {false, T::monthAll, 5, "This month"},
        {false, T::session, 8, "Last session"},  {false, T::today, 9, "Today"},
        {false, T::month, 11, "This month"},
    };
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filterOn ? "filter on, " : "filter off, ") + std::string(description(c.period)));
        setFilterOn(c.filterOn);
        if (c.filterOn)
            uiModel->setSelectedHistoryPeriod(c.period);
        else
            uiModel->setSelectedReportPeriod(c.period);
        test::processAll();
        ASSERT_NE(view->picker(), nullptr);
        EXPECT_EQ(view->picker()->count(), c.filterOn ? 5 : 12);
        EXPECT_EQ(view->picker()->currentIndex(), c.index);
        EXPECT_EQ(view->picker()->currentText().toStdString(), c.text);
    }
}

TEST_F(PeriodPickerViewTest, APeriodChangedInTheDefaultsShowsOnTheButton) {
    setFilterOn(true);
    auto view = makeView();
    keys::trafficCounterType().write(T::month);
    test::processAll();
    EXPECT_EQ(view->picker()->currentText(), "This month");
    setFilterOn(false);
    keys::reportCounterType().write(T::weekAll);
    test::processAll();
    EXPECT_EQ(view->picker()->currentIndex(), 4);
}

TEST_F(PeriodPickerViewTest, AChoiceSetsTheModelsPeriodAndStoresIt) {
    struct Case {
        bool filterOn;
        int index;
        T period;
    };
    const Case cases[] = {
        {true, 3, T::week},        {true, 4, T::month},      {true, 1, T::session},   {true, 2, T::today},
        {false, 3, T::todayAll},   {false, 9, T::today},     {false, 5, T::monthAll}, {false, 8, T::session},
        {false, 4, T::weekAll},    {false, 10, T::week},     {false, 0, T::liveMonitor},
    };
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filterOn ? "filter on, position " : "filter off, position ") +
                     std::to_string(c.index));
        setFilterOn(c.filterOn);
        keys::reportsUsedOnce().remove();
        periodPairs.clear();
        test::chooseInPopup(*view->picker(), c.index);
        const T history = c.filterOn ? c.period : uiModel->selectedHistoryPeriod().get();
        const T report = c.filterOn ? uiModel->selectedReportPeriod().get() : c.period;
        EXPECT_EQ(uiModel->selectedHistoryPeriod().get(), history);
        EXPECT_EQ(uiModel->selectedReportPeriod().get(), report);
        EXPECT_EQ(keys::trafficCounterType().read(), history);
        EXPECT_EQ(keys::reportCounterType().read(), report);
        // Only a report choice says that reports were used.
        EXPECT_EQ(keys::reportsUsedOnce().read(), !c.filterOn);
        // The session controller hears the new pair once.
        ASSERT_EQ(periodPairs.size(), 1u);
        EXPECT_EQ(periodPairs.back(), (TrafficCounterPeriods{history, report}));
        EXPECT_EQ(view->picker()->currentIndex(), c.index);
    }
    // Into the defaults file of the temporary home, not only this process's copy.
    const std::string stored = storedDefaultsText();
    EXPECT_NE(stored.find("\"TrafficCounterType\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"ReportCounterType\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"ReportsUsedOnce\""), std::string::npos) << stored;
}

TEST_F(PeriodPickerViewTest, ThisSessionOverAnotherPeriodStoresTheSession) {
    setFilterOn(true);
    uiModel->setSelectedHistoryPeriod(T::weekAll);
    auto view = makeView();
    ASSERT_EQ(view->picker()->currentText(), "This session");
    test::chooseInPopup(*view->picker(), 1);
    EXPECT_EQ(uiModel->selectedHistoryPeriod().get(), T::session);
    EXPECT_EQ(keys::trafficCounterType().read(), T::session);
}

TEST_F(PeriodPickerViewTest, ChoosingTheShownPeriodAgainStoresAndSendsItAgain) {
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::todayAll);
    auto view = makeView();
    keys::reportsUsedOnce().remove();
    periodPairs.clear();
    test::chooseInPopup(*view->picker(), 3);
    EXPECT_TRUE(keys::reportsUsedOnce().read());
    EXPECT_EQ(periodPairs, (std::vector<TrafficCounterPeriods>{{T::session, T::todayAll}}));
}

TEST_F(PeriodPickerViewTest, CaptionsAndSeparatorsCannotBeChosen) {
    for (const bool filterOn : {true, false}) {
        SCOPED_TRACE(filterOn ? "history menu" : "report menu");
        setFilterOn(filterOn);
        uiModel->setSelectedHistoryPeriod(T::week);
        uiModel->setSelectedReportPeriod(T::monthAll);
        auto view = makeView();
        auto* picker = view->picker();
        const std::vector<int> unchoosable = filterOn ? std::vector<int>{0} : std::vector<int>{1, 2, 6, 7};
        for (int index = 0; index < picker->count(); ++index) {
            const bool listed = std::find(unchoosable.begin(), unchoosable.end(), index) != unchoosable.end();
            EXPECT_EQ(picker->isItemEnabled(index), !listed) << index;
        }
        periodPairs.clear();
        for (const int index : unchoosable) {
            SCOPED_TRACE(index);
            // As a user would: the list does not take the item, Return keeps the period shown.
            test::chooseInPopup(*picker, index);
            picker->hidePopup();
            // As a stray signal would: nothing at all.
            const std::size_t before = periodPairs.size();
            emit picker->activated(index);
            test::processAll();
            EXPECT_EQ(periodPairs.size(), before);
        }
        for (const auto& pair : periodPairs) {
            EXPECT_EQ(pair, (TrafficCounterPeriods{T::week, T::monthAll}));
        }
        EXPECT_EQ(uiModel->selectedHistoryPeriod().get(), T::week);
        EXPECT_EQ(uiModel->selectedReportPeriod().get(), T::monthAll);
    }
}

TEST_F(PeriodPickerViewTest, TheArrowKeysStepOverCaptionsAndSeparators) {
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::liveMonitor);
    auto view = makeView();
    view->activateWindow();
    view->picker()->setFocus();
    test::processAll();
    QTest::keyClick(view->picker(), Qt::Key_Down);
    test::processAll();
    EXPECT_EQ(uiModel->selectedReportPeriod().get(), T::todayAll);
    QTest::keyClick(view->picker(), Qt::Key_Down);
    QTest::keyClick(view->picker(), Qt::Key_Down);
    QTest::keyClick(view->picker(), Qt::Key_Down);
    test::processAll();
    EXPECT_EQ(uiModel->selectedReportPeriod().get(), T::session);  // past the separator and "Filtered data:"
    EXPECT_EQ(view->picker()->currentText(), "Last session");
}

TEST_F(PeriodPickerViewTest, TurningFilteringOnOrOffBuildsTheOtherMenusButton) {
    setFilterOn(false);
    uiModel->setSelectedReportPeriod(T::monthAll);
    setFilterOn(true);
    uiModel->setSelectedHistoryPeriod(T::week);
    auto view = makeView();
    QSignalSpy replaced(view.get(), &ReportAndHistoryPickerView::pickerReplaced);
    QPointer<ResizablePopUpButton> history = view->picker();
    ASSERT_EQ(history->currentText(), "This week");
    view->activateWindow();
    history->setFocus();
    test::processAll();
    ASSERT_TRUE(history->hasFocus());

    setFilterOn(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(history.isNull());  // the old button is gone, not refilled
    ASSERT_NE(view->picker(), nullptr);
    EXPECT_EQ(view->picker()->count(), 12);
    // The stored report period, not the history's "This week".
    EXPECT_EQ(view->picker()->currentIndex(), 5);
    EXPECT_EQ(view->picker()->currentText(), "This month");
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(replaced.at(0).at(0).value<ResizablePopUpButton*>(), view->picker());
    // The keyboard stays on the period picker.
    EXPECT_TRUE(view->picker()->hasFocus());

    // A status that leaves the filter as it is keeps the button.
    QPointer<ResizablePopUpButton> report = view->picker();
    setFilterOn(false);
    EXPECT_EQ(view->picker(), report.data());

    setFilterOn(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(report.isNull());
    EXPECT_EQ(view->picker()->count(), 5);
    EXPECT_EQ(view->picker()->currentText(), "This week");
    EXPECT_EQ(replaced.count(), 2);
}

TEST_F(PeriodPickerViewTest, TheButtonIsSmallFlatCentredAndNamedForAScreenReader) {
    setFilterOn(true);
    uiModel->setSelectedHistoryPeriod(T::today);
    auto view = makeView();
    auto* picker = view->picker();
    // Small beside the desktop's own text, whatever size that is.
    EXPECT_DOUBLE_EQ(picker->font().pointSizeF(), platformPointSize(10));
    EXPECT_LT(picker->width(), view->width());
    EXPECT_NEAR(picker->geometry().center().x(), view->rect().center().x(), 1);
    // Flat on the bar: the bezel (at the button's edge) shows only with the keyboard or the pointer on it.
    picker->clearFocus();
    test::processAll();
    const QImage flat = picker->grab().toImage();
    view->activateWindow();
    picker->setFocus();
    test::processAll();
    const QImage focused = picker->grab().toImage();
    const QPoint edge(flat.width() / 2, 0);
    EXPECT_NE(flat.pixel(edge), focused.pixel(edge));
    EXPECT_EQ(flat.pixel(edge), flat.pixel(QPoint(edge.x(), 2)));  // no line along the top edge

    // A screen reader says what the button chooses, the period shown as its value, then what it is for.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Period");
    EXPECT_EQ(accessible->text(QAccessible::Value), "Today");
    EXPECT_EQ(accessible->text(QAccessible::Description), "Data usage accounting window");
    uiModel->setSelectedHistoryPeriod(T::month);
    test::processAll();
    EXPECT_EQ(accessible->text(QAccessible::Name), "Period");
    EXPECT_EQ(accessible->text(QAccessible::Value), "This month");
    // And it can open the menu.
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    test::processAll();
    EXPECT_TRUE(picker->view()->isVisible());
    picker->hidePopup();
}

}  // namespace
}  // namespace kestovar::ui
