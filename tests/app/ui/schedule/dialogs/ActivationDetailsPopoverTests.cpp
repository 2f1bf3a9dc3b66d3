// The details popup offscreen with a delegate over a few periods: it shows
// the period, sends each edit at once, takes back what was refused, and
// closes when its period is gone.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <map>
#include <vector>

#include "app/ui/schedule/dialogs/ActivationDetailsPopover.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Stands in for the schedule behind the popup. Each ask is recorded whether or not it is granted,
// and a granted one is written to `periods`, which is also what activationDetails answers from, so
// a popup that reads its period again sees the outcome.
class PeriodsDelegate : public ActivationDetailsDelegate {
public:
    std::optional<ActivationDetails> activationDetails(std::int64_t id) override {
        const auto found = periods.find(id);
        // An unknown id gives nullopt, which is how the popup learns that its period is gone.
        if (found == periods.end()) return std::nullopt;
        return found->second;
    }
    void activationShouldChange(bool forceOff, std::int64_t id, std::function<void(bool)> applied) override {
        typeAsks.push_back(forceOff);
        // Holds the answer back. The test calls pendingType with true or false when it wants the
        // question settled, and only a true changes the stored period before the popup is told. A
        // further ask replaces the closure.
        pendingType = [this, forceOff, id, applied = std::move(applied)](bool accept) {
            if (accept) periods[id].forceOff = forceOff;
            applied(accept);
        };
    }
    bool activationTimesDidChange(int day, std::int64_t id, double start, double end) override {
        timeAsks.push_back({day, start, end});
        // Exactly 900 s is accepted, so 09:00-09:15 passes and 09:00-09:14 does not. The ask is
        // already recorded by then, and a refusal leaves the period as it was.
        if (refuseTimes || end - start < 900) return false;
        periods[id].dayOfWeek = day;
        periods[id].start = start;
        periods[id].end = end;
        return true;
    }
    void activationRepeatDidChange(bool everyDay, std::int64_t id) override {
        repeatAsks.push_back(everyDay);
        // There is no return value here: a refusal shows only in the period keeping its old
        // repeatsEveryDay.
        if (!refuseRepeat) periods[id].repeatsEveryDay = everyDay;
    }
    void activationProfileDidChange(const std::optional<std::string>& name, std::int64_t id) override {
        profileAsks.push_back(name);
        periods[id].profileName = name;
    }

    struct TimeAsk {
        int day;
        double start, end;
        // Lets a test compare day, start and end in one EXPECT_EQ.
        bool operator==(const TimeAsk&) const = default;
    };
    std::map<std::int64_t, ActivationDetails> periods;
    std::vector<bool> typeAsks;
    std::function<void(bool)> pendingType;
    std::vector<TimeAsk> timeAsks;
    std::vector<bool> repeatAsks;
    std::vector<std::optional<std::string>> profileAsks;
    bool refuseTimes = false;
    bool refuseRepeat = false;
};

class DetailsPopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Monday 09:00-10:00 with "Work"; a force-off Wednesday; a default-profile Friday.
        delegate.periods[7] = {2, 9 * 3600.0, 10 * 3600.0, false, false, std::string("Work")};
        delegate.periods[8] = {4, 8 * 3600.0, 86400.0, true, true, std::nullopt};
        delegate.periods[9] = {6, 12 * 3600.0, 13 * 3600.0, false, false, std::string("___KVNoProfile")};
        popover = std::make_unique<ActivationDetailsPopover>(
            &delegate, [] { return std::vector<std::string>{"Work", "___KVNoProfile"}; });
    }

    void showPeriod(std::int64_t id) {
        popover->setRepresentedPeriod(id);
        popover->showBeside(QRect(100, 100, 80, 40));
        processAll();
    }
    bool asked() const {
        return !delegate.typeAsks.empty() || !delegate.timeAsks.empty() || !delegate.repeatAsks.empty() ||
               !delegate.profileAsks.empty();
    }

    // Declared before the popover, which holds its address, and so destroyed after it.
    PeriodsDelegate delegate;
    std::unique_ptr<ActivationDetailsPopover> popover;
};

TEST_F(DetailsPopoverTest, ThePopupShowsItsPeriodWithoutEditingIt) {
    showPeriod(7);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
    EXPECT_EQ(popover->startEdit()->text(), QStringLiteral("09:00"));
    EXPECT_EQ(popover->endEdit()->text(), QStringLiteral("10:00"));
    EXPECT_EQ(popover->dayPopUp()->currentData().toInt(), 2);
    EXPECT_EQ(popover->profilePopUp()->currentText(), QStringLiteral("Work"));
    EXPECT_TRUE(popover->profilePopUp()->isEnabled());

    showPeriod(8);
    EXPECT_EQ(popover->typePopUp()->currentIndex(), 1);
    EXPECT_FALSE(popover->profilePopUp()->isEnabled());
    EXPECT_EQ(popover->repeatPopUp()->currentIndex(), 1);
    // The end is stored as 86400 and must read as the end of the day, not as 00:00.
    EXPECT_EQ(popover->endEdit()->text(), QStringLiteral("24:00"));

    showPeriod(9);
    EXPECT_EQ(popover->profilePopUp()->currentText(), QStringLiteral("Default"));
    // Three periods have been loaded into the same fields by now. A control that reported its own
    // filling as an edit would have left an ask behind.
    EXPECT_FALSE(asked()) << "filling the fields edits nothing";
}

TEST_F(DetailsPopoverTest, ChoosingDefaultPassesTheDefaultProfilesStoredName) {
    showPeriod(7);
    // Row 3 is shown as "Default" but must be sent under its stored name; row 0 is "Automatic",
    // sent as nullopt. Going from one to the other proves they are two different asks.
    popover->profilePopUp()->setCurrentIndex(3);
    popover->profilePopUp()->setCurrentIndex(0);
    EXPECT_EQ(delegate.profileAsks, (std::vector<std::optional<std::string>>{"___KVNoProfile", std::nullopt}));
    EXPECT_EQ(popover->profilePopUp()->currentText(), QStringLiteral("Automatic"));
}

TEST_F(DetailsPopoverTest, ARefusedTimeOrDayIsTakenBackAndAnAcceptedOneStays) {
    showPeriod(7);
    // Down to within 900 s of the start: refused, the field keeps 10:00.
    popover->endEdit()->stepBy(-4);
    // Four steps of 900 s take 10:00 down to 09:00, so the ask has equal start and end. At 0 s it
    // falls under the delegate's 900 s limit, and the field has to return to 36000.
    EXPECT_EQ(delegate.timeAsks.back(), (PeriodsDelegate::TimeAsk{2, 9 * 3600.0, 9 * 3600.0}));
    EXPECT_EQ(popover->endEdit()->timeOfDay(), 10 * 3600);
    // Steps on from the restored 10:00 to 10:30, which shows that the field's own value was put
    // back and not only its text.
    popover->endEdit()->stepBy(2);
    EXPECT_EQ(popover->endEdit()->timeOfDay(), 10 * 3600 + 1800);
    EXPECT_EQ(delegate.periods[7].end, 10 * 3600 + 1800);

    delegate.refuseTimes = true;
    // Looks the row up by its day number, 4 for Wednesday, so the test doesn't depend on the order
    // of the rows.
    popover->dayPopUp()->setCurrentIndex(popover->dayPopUp()->findData(4));
    EXPECT_EQ(delegate.timeAsks.back().day, 4);
    EXPECT_EQ(popover->dayPopUp()->currentData().toInt(), 2) << "back on Monday";
    delegate.refuseTimes = false;
    // The same choice once more. It can only produce a new ask because the pop-up went back to
    // Monday: QComboBox reports no change when the index stays the same.
    popover->dayPopUp()->setCurrentIndex(popover->dayPopUp()->findData(4));
    EXPECT_EQ(popover->dayPopUp()->currentData().toInt(), 4);
    EXPECT_EQ(delegate.periods[7].dayOfWeek, 4);
}

TEST_F(DetailsPopoverTest, ATypeChangeWaitsForItsAnswerAndADeclinedOneIsTakenBack) {
    showPeriod(7);
    popover->typePopUp()->setCurrentIndex(1);
    ASSERT_EQ(delegate.typeAsks, std::vector<bool>{true});
    ASSERT_TRUE(delegate.pendingType);
    // Declining must undo both effects of the choice, the type itself and the disabled profile
    // pop-up.
    delegate.pendingType(false);
    EXPECT_EQ(popover->typePopUp()->currentIndex(), 0);
    EXPECT_TRUE(popover->profilePopUp()->isEnabled());

    popover->typePopUp()->setCurrentIndex(1);
    delegate.pendingType(true);
    EXPECT_EQ(popover->typePopUp()->currentIndex(), 1);
    EXPECT_FALSE(popover->profilePopUp()->isEnabled());
}

TEST_F(DetailsPopoverTest, ARefusedRepetitionIsTakenBack) {
    showPeriod(7);
    delegate.refuseRepeat = true;
    popover->repeatPopUp()->setCurrentIndex(1);
    // Exactly one ask: putting the pop-up back to row 0 must not be sent as an edit of its own.
    EXPECT_EQ(delegate.repeatAsks, std::vector<bool>{true});
    EXPECT_EQ(popover->repeatPopUp()->currentIndex(), 0);
}

TEST_F(DetailsPopoverTest, APeriodThatIsGoneClosesThePopupAndAnswersComeTooLateForNothing) {
    showPeriod(7);
    QSignalSpy closed(popover.get(), &ActivationDetailsPopover::closed);
    // Leaves a type question open on purpose, so that its answer can arrive after the popup has
    // closed.
    popover->typePopUp()->setCurrentIndex(1);
    // Removed (or undone) while the popup was open.
    delegate.periods.erase(7);
    // Reading period 7 again gives nullopt, upon which the popup hides, forgets the id and emits
    // closed once.
    popover->reloadFields();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(popover->representedPeriod(), std::nullopt);
    EXPECT_EQ(closed.count(), 1);
    delegate.pendingType(false);  // a late answer for a period no longer shown
    EXPECT_FALSE(popover->isVisible());
    // Without a period every control does nothing.
    const size_t asks = delegate.timeAsks.size();
    // The field still exists while the popup is hidden, so it can be stepped; with no represented
    // period the step must not reach the delegate.
    popover->startEdit()->stepBy(1);
    EXPECT_EQ(delegate.timeAsks.size(), asks);
}

}  // namespace
}  // namespace kestovar::ui::test
