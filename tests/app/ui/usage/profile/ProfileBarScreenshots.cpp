// Renders the profile row's usage bar for a person to look at, in the light
// and the dark palette and at twice the scale: normal, warning and alarm
// usage, a long name, no name, and the bar under the pointer with its button.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QVBoxLayout>
#include <cstdio>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/usage/profile/ProfileProgressBar.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

// Builds a small window around one bar for each pairing of a shot with a palette and scale, puts
// the bar into the state the shot describes and hands the window to the image writer. Nine shots
// in three variants give 27 pictures. Settings flow from the table through ProfileBarValues into
// the bar, and the event queue is run after showing and after hovering, so the state has settled
// before the picture is taken. The exit code is 1 if a save reported failure.
struct ProfileShot {
    const char* name;
    double progress;
    std::optional<QString> title;
    QString subTitle;
    bool hovered;
    bool focused;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when QApplication is constructed, so the choice is made before that; a
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
    // With reduce motion the button comes at full opacity at once, so the hovered shot does not
    // catch it halfway.
    UniversalAccess::shared().setReduceMotion(true);
    // Against the thresholds set below, 0.82 lies between 0.8 and 0.95, 0.97 is past both, and 1.4
    // is usage beyond the allowance.
    const ProfileShot shots[] = {
        {"normal", 0.35, QString("Home"), "3.5 GB", false, false},
        {"warning", 0.82, QString("Home"), "8.2 GB", false, false},
        {"alarm", 0.97, QString("Home"), "9.7 GB", false, false},
        {"over", 1.4, QString("Travel"), "14 GB", false, false},
        {"empty", 0.0, QString("Mobile hotspot"), "Zero KB", false, false},
        {"long-name", 0.5, QString("A profile with a very long name for a small bar"), "512 MB", false, false},
        {"no-name", 0.5, std::nullopt, "512 MB", false, false},
        {"hovered", 0.82, QString("Home"), "8.2 GB", true, false},
        {"focused", 0.35, QString("Home"), "3.5 GB", false, true},
    };
    bool ok = true;
    for (const auto& shot : shots) {
        for (const auto& [suffix, dark, scale] :
             {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light@2x", false, 2.0}}) {
            QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(12, 8, 12, 8);
            auto* bar = new ProfileProgressBar([](std::int64_t) {}, [] {});
            layout->addWidget(bar);
            // Only the focused picture has the keyboard on the bar: alone in its window it would take it.
            if (!shot.focused) bar->setFocusPolicy(Qt::NoFocus);
            ProfileBarValues values;
            values.profileList = {{{1, "Home"}, {2, "Travel"}}, {{1, "Home"}, {2, "Travel"}}};
            values.progress = shot.progress;
            values.selectableProfiles = true;
            values.selectedProfileId = 1;
            values.title = shot.title;
            values.subTitle = shot.subTitle;
            values.warningThreshold = 0.8;
            values.alarmThreshold = 0.95;
            bar->setValues(values);
            // The 16 is the layout's top and bottom margin of 8 each, which leaves the bar its own
            // height.
            window.resize(320, ProfileProgressBar::kBarHeight + 16);
            window.show();
            QApplication::setActiveWindow(&window);
            if (shot.focused) bar->setFocus();
            test::processAll();
            if (shot.hovered) {
                const QPointF at(10, 9);
                QEnterEvent enter(at, at, bar->mapToGlobal(at));
                QApplication::sendEvent(bar, &enter);
                test::processAll();
            }
            // The save stands left of && so that it still runs after an earlier one has failed.
            ok = test::saveUsageShot(window, QString("profile-bar-%1-%2").arg(shot.name, suffix), scale) && ok;
        }
    }
    return ok ? 0 : 1;
}
