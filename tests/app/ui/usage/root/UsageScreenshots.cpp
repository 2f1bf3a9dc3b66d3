// Renders the popover's application list for a person to look at, in the
// light and the dark palette and at twice the scale: filtering with some
// applications blocked, monitoring, a report period, private mode, the
// limit-reached card and the cards of a stopped and a lost filter. The states
// the real program reaches only with a profile limit or an outside switch are
// shown here on a real presentation tree.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "app/calendar/Calendar.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/host/UiStatusHostModel.h"
#include "app/ui/usage/root/MainView.h"
#include "app/ui/usage/root/RootListRows.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"
#include "tests/support/TempDir.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

// One made-up application. The key serves three times: as the tail of the bundle identifier, as
// the key under which the model's map is searched, and as the file name under /usr/bin.
struct ScreenshotApp {
    const char* key;
    const char* name;
    std::int64_t bytes;
    bool blocked;
};

// Ordered from most traffic to least, 734000000 bytes down to 9000, so bars and units differ from
// row to row. The long name has to be cut short and the one with markup has to appear as typed.
const ScreenshotApp kScreenshotApps[] = {
    {"firefox", "Firefox", 734000000, false},       {"thunderbird", "Thunderbird", 88400000, false},
    {"spotify", "Spotify", 61200000, true},         {"steam", "Steam", 39800000, true},
    {"signal", "Signal", 12100000, false},          {"apt", "Software updates", 9400000, false},
    {"code", "Visual editor with a very long name for a row", 4100000, false},
    {"curl", "curl", 820000, false},                {"syncthing", "Syncthing", 410000, false},
    {"<b>x</b>", "<b>x</b><img src=\"p.png\">", 150000, false},
    {"ssh", "ssh", 48000, false},                   {"ntp", "Time sync", 9000, false},
};

}  // namespace

int main(int argc, char** argv) {
    // Settings go to a folder of this run, never the user's.
    test::ShotFolders folders;
    // Qt reads this variable while the application object is built, so it must be set before the
    // next line. A platform chosen by the caller is kept; unset or empty falls back to offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    bool ok = true;
    {
        // The inner block makes the host, the models and the clock go away while the application
        // and the queue host still exist.
        test::UiClock time;
        keys::defaultForUnknownApps().write(1);
        auto presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        CurrentValueSubject<ConnectionState> connection{ConnectionState::running};
        UiStatusModel::Services services;
        // Swallows the request and does not call the completion. The filter state in the pictures
        // comes from the setActivationStatus calls below instead.
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        // The subject stays in reach of this function, so sending a new state later brings up the
        // cards for a stopped or lost filter.
        services.connectionState = connection;
        services.calendar = Calendar::fixed("UTC");
        auto uiModel = UiStatusModel::make(presentation, services);
        for (const auto& app : kScreenshotApps) {
            auto b = std::make_shared<PresentationBundle>(std::string("org.example.") + app.key, app.key, app.name,
                                                          std::string("/usr/bin/") + app.key, "", true, false);
            presentation->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::new_,
                                                                         XPCPayload::appBundle("__RootBundle", b)));
            test::processAll();
            // The lookup throws if the bundle has not entered the map, which is why the queue is
            // run between apply and here.
            auto entered = presentation->bundleMap.at(app.key);
            // Nine tenths go into the first count and one tenth into the second: 820000 bytes
            // become 738000 and 82000.
            entered->addStatisticsDelta("example.com", FlowTrafficClass::remote,
                                        StatisticsDelta({app.bytes * 9 / 10, app.bytes / 10, 0, 0, 0}), true);
            if (app.blocked) entered->setEnabledByUser(false);
        }
        ActivationStatus filtering;
        filtering.globalFilter = true;
        uiModel->setActivationStatus(filtering);

        auto model = uiModel;
        MainHostViewController host(
            std::make_shared<UiStatusHostModel>(uiModel),
            [model](const HostEnvironment& environment) -> QWidget* {
                return new MainView(model, environment.navigation, environment.reduceMotion,
                                    rootListRows(model, environment.navigation), OverlayActions{});
            });
        host.resize(MainView::contentWidth, MainView::minimumContentHeight);
        host.show();
        // Moves the clock on so that work timed by it has run before the first picture.
        time.advance(2.5);

        // Saves three pictures of the current state, for example list-filter-light,
        // list-filter-dark and list-filter-light-2x. The caller must bring the model into the
        // wanted state and let it settle first.
        const auto shootAll = [&](const QString& name) {
            for (const auto& [suffix, dark, scale] :
                 {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light-2x", false, 2.0}}) {
                QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
                // The palette has just changed for the whole application; the widgets get time to
                // take it up before they are drawn.
                time.advance(0.2);
                // The save stands left of the &&, so a failed picture does not stop the later ones
                // from being written, yet ok stays false.
                ok = test::saveUsageShot(host, "list-" + name + "-" + suffix, scale) && ok;
            }
            QApplication::setPalette(appearancePalette(Appearance::light));
        };
        shootAll("filter");

        filtering.globalFilter = false;
        uiModel->setActivationStatus(filtering);
        time.advance(0.5);
        shootAll("monitor");

        uiModel->setSelectedReportPeriod(TrafficCounterType::week);
        time.advance(0.5);
        shootAll("report");
        // Back to live monitoring with the filter on, so that private mode is the only thing that
        // differs in the next pictures.
        uiModel->setSelectedReportPeriod(TrafficCounterType::liveMonitor);
        filtering.globalFilter = true;
        uiModel->setActivationStatus(filtering);

        uiModel->setPrivateMode(true);
        time.advance(0.5);
        shootAll("private");
        uiModel->setPrivateMode(false);

        // A profile switched by hand with a 2 GB limit: the profile row's bar at normal, warning and alarm use.
        uiModel->setSelectableProfiles({{{1, "Home"}, {2, "Travel"}}, {{1, "Home"}, {2, "Travel"}}});
        // A copy, so the plain filtering status stays as it was and can be put back after the
        // limit pictures.
        ActivationStatus limited = filtering;
        limited.profileActivation = ProfileActivation::manual;
        limited.profileId = 1;
        limited.localizedProfileName = "Home";
        limited.trafficLimit = 2000000000;
        uiModel->setActivationStatus(limited);
        // The thresholds passed below are 1600000000 and 1900000000. So 700000000 lies under both,
        // 1700000000 between them and 1950000000 above both, while all three stay under the limit
        // of 2000000000.
        for (const auto& [name, used] : {std::pair{"normal", 700000000}, std::pair{"warning", 1700000000},
                                         std::pair{"alarm", 1950000000}}) {
            presentation->rootBundle()->setAuxiliaryTotals({}, {0, 0, used, 0, 0}, 2000000000, 1900000000,
                                                           1600000000);
            time.advance(0.5);
            shootAll(QString("limit-") + name);
        }
        uiModel->setActivationStatus(filtering);
        // Empty totals and -1 for the limit and both thresholds clear what the loop left behind.
        presentation->rootBundle()->setAuxiliaryTotals({}, {}, -1, -1, -1);
        time.advance(0.5);

        // Here the use reaches the limit exactly: 1600000000 + 400000000 = 2000000000. Together
        // with the lockdown session below this gives the limit card.
        presentation->rootBundle()->setAuxiliaryTotals({}, {0, 0, 1600000000, 400000000, 0}, 2000000000, 2000000000,
                                                       1600000000);
        SessionsStatus lockdown;
        lockdown.filterMode = FilterMode::lockdown;
        uiModel->setSessionStatus(lockdown);
        time.advance(0.5);
        shootAll("overlay-limit");
        // A default session status ends the lockdown, so its card does not cover the connection
        // cards that follow.
        uiModel->setSessionStatus(SessionsStatus{});

        connection.send(ConnectionState::stopped);
        time.advance(0.5);
        shootAll("overlay-filter-stopped");
        connection.send(ConnectionState::invalidated);
        time.advance(0.5);
        shootAll("overlay-filter-lost");
        connection.send(ConnectionState::running);
        time.advance(0.5);
        // Ends the presentation while the host and the model are both still alive.
        presentation->setPresented(false);
    }
    // Runs what the teardown above left in the queue, while the application object is still there
    // to handle it.
    test::processAll();
    // One failed picture out of the whole run is enough for a nonzero exit code.
    return ok ? 0 : 1;
}
