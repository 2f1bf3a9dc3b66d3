// Renders the Scheduler pane for a person to look at, light, dark and at twice
// the scale: the week at three zooms with a repetition, a range of force-off
// periods (hatched), a profile's period, a selection and the present time; a
// period's details popup; the range assistant. Pictures go to
// build/screenshots/schedule/.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <memory>
#include <tuple>

#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfileManager.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/schedule/dialogs/ActivationDetailsPopover.h"
#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"
#include "app/ui/schedule/pane/SchedulePaneController.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "platform/dispatch/Clock.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

// Seconds in an hour; period times are counted in seconds from midnight.
constexpr double kShotHour = 3600;
// Wednesday 20 March 2024, 10:40 UTC.
constexpr double kShotNow = 1710931200;

// A store with one profile, "Work", in a folder of its own. The folder is declared before the
// store because the store is opened from its path, and so it also outlives the store when the
// members are destroyed.
struct ScheduleShotStore {
    ScheduleShotStore() : store(ConfigurationStore::inFolder(dir.path())) {
        manager = std::make_unique<ProfileManager>(store);
        store->edit([&](StoreSession& session) { manager->createProfile("Work", {}, session); });
        test::processAll();
    }
    // The manager works on the store, so it goes first; the store is then closed and flushed while
    // its folder still exists.
    ~ScheduleShotStore() {
        manager.reset();
        store->close();
        store->flush();
    }
    kestovar::testing::TempDir dir;
    std::shared_ptr<ConfigurationStore> store;
    std::unique_ptr<ProfileManager> manager;
};

// Builds the pane over the given store and fills it with a sample week. The calendar is fixed to
// UTC with Monday as the first day, so pictures don't vary with the machine's settings. The
// periods are put in through the pane's data source after it has been told that it will appear.
std::unique_ptr<SchedulePaneController> shotSchedulePane(ScheduleShotStore& shot) {
    SchedulePaneEnvironment env;
    env.store = shot.store;
    env.calendar = Calendar::fixed("UTC", 2);
    env.alwaysOn = [] { return false; };
    auto pane = std::make_unique<SchedulePaneController>(std::move(env));
    pane->show();
    pane->paneWillAppear();
    test::processAll();
    ScheduleViewDataSource& data = *pane->dataSource();
    // Every day 07:00-08:00, a force-off lunch on weekdays, Work on Thursday afternoon.
    if (auto index = data.insertPeriod(2, false, 7 * kShotHour, kShotHour))
        data.setRepeatType(ActivationPeriod::RepeatType::everyDay, *index, false);
    data.addRange(kestovar::RangeDayChoice::weekdays, kestovar::RangeDayChoice::weekdays, true, std::nullopt, false, 12 * kShotHour,
                  13.5 * kShotHour);
    // Day 5 is Thursday, counting from Sunday as 1, and the period runs from 15:00 to 17:30.
    // main() looks it up by this day and start, so change both places together.
    if (auto index = data.insertPeriod(5, false, 15 * kShotHour, 2.5 * kShotHour))
        data.setProfile(std::string("Work"), *index);
    // The data source was filled directly, so the view is told to lay itself out again.
    pane->scheduleView()->refresh(true);
    test::processAll();
    return pane;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value from outside is kept, which lets the pictures be made on a real
    // display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    test::ShotFolders folders;
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    // Stands before any pane is made, so that the line for the present time is drawn at the same
    // place on every run.
    ScopedManualClock clock(Date::sinceUnixEpoch(kShotNow));
    const QString area = QStringLiteral("schedule");
    bool ok = true;
    for (const auto& [suffix, dark, scale] :
         {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light@2x", false, 2.0}}) {
        QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
        const QString tail = QString::fromLatin1(suffix);
        // A new store for each look, otherwise the sample periods of the round before would
        // already be there. It is declared before the pane and therefore outlives it.
        ScheduleShotStore shot;
        // The zoom is a stored setting shared by the rounds, so each round begins by putting it
        // back to 100.
        keys::scheduleZoom().write(100);
        auto pane = shotSchedulePane(shot);
        for (int zoom : {50, 100, 200}) {
            keys::scheduleZoom().write(zoom);
            test::processAll();
            // The &= still runs its right side after a failure, so one picture that can't be saved
            // doesn't keep the others from being taken.
            ok &= test::saveShot(*pane, area, QStringLiteral("week-zoom%1-").arg(zoom) + tail, scale);
        }
        keys::scheduleZoom().write(100);
        test::processAll();
        // The Thursday period selected, its details open.
        const auto& periods = pane->dataSource()->activations();
        for (std::size_t i = 0; i < periods.size(); ++i) {
            // Picks out the "Work" period by day and start, since its position depends on how many
            // periods the repetition and the lunch range added.
            if (periods[i].dayOfWeek != 5 || periods[i].startTime != 15 * kShotHour) continue;
            pane->scheduleView()->setSelectionSet({static_cast<int>(i)});
            pane->scheduleView()->ensureItemVisible(static_cast<int>(i));
            test::processAll();
            ok &= test::saveShot(*pane, area, "week-selected-" + tail, scale);
            // The popup is tied to the period's row id, while the selection above goes by
            // position.
            pane->detailsPopover()->setRepresentedPeriod(periods[i].rowId);
            pane->detailsPopover()->showBeside(QRect(400, 300, 80, 60));
            test::processAll();
            ok &= test::saveShot(*pane->detailsPopover(), area, "popup-" + tail, scale);
            pane->detailsPopover()->close();
            break;
        }
        pane->presentRangeAssistant();
        test::processAll();
        if (RangeAssistantDialog* assistant = pane->rangeAssistant()) {
            assistant->adjustSize();
            ok &= test::saveShot(*assistant, area, "range-assistant-" + tail, scale);
            // Puts the assistant away before the pane is told that it has disappeared.
            assistant->reject();
        }
        test::processAll();
        pane->paneDidDisappear();
    }
    return ok ? 0 : 1;
}
