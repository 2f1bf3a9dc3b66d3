// Renders every page of the onboarding window for a person to look at, in the
// light and the dark appearance: the welcome and what's new pages, the install
// page waiting, working, failed and needing a reboot, the done page with its
// check mark, and a dead end. Runs in a temporary home, so the settings it
// writes go nowhere.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "app/onboarding/ui/OnboardingWindow.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"
#include "tests/app/onboarding/ui/OnboardingUiTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

using namespace kestovar;
using namespace kestovar::onboarding;

namespace {

// Puts the onboarding model through a fixed series of states and saves its window as a PNG after
// each one, once per appearance. Each pass builds a fresh controller and model; `at` publishes
// values on the controller and moves the manual clock so that the window catches up before `save`
// grabs it. The order matters, because every picture is taken of the same window as the earlier
// steps left it. A picture that cannot be written does not stop the run but turns the exit code to
// 1.
bool save(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/onboarding");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    const bool ok = widget && widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    // A value given by the caller is kept; unset or empty becomes "offscreen", so no display is
    // needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Declared first and so destroyed last, after the application and everything else in main.
    kestovar::testing::SessionSandbox home;
    QApplication application(argc, argv);
    ui::MainQueueHost queueHost;
    ui::installApplicationStyle();
    bool ok = true;
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        QApplication::setPalette(ui::appearancePalette(appearance));
        const QString suffix = appearance == ui::Appearance::dark ? "-dark" : "";
        ui::test::UiClock time;

        auto extension = std::make_shared<test::SilentExtensionControl>();
        auto controller = test::makeController(extension);
        // The declaration order down to the model matters: the environment holds a plain pointer
        // to loginItem, so the model has to be destroyed first.
        std::vector<bool> loginItemChanges;
        LoginItemController loginItem(test::recordingLoginItem(loginItemChanges));
        auto environment = onboardingWidgetEnvironment({}, std::make_shared<test::CountingQuitGuard>());
        environment.loginItemController = &loginItem;
        OnboardingUiStatusModel model(controller, std::move(environment));

        // The errors are set before the state, so they are in place when the state is published.
        // The defaults clear what the previous page left.
        auto at = [&](OnboardingState state, std::int64_t errors = 0,
                      std::optional<OnboardingError> error = std::nullopt) {
            controller->installationErrors = errors;
            controller->lastInstallationError = std::move(error);
            controller->state = state;
            time.advance(1.2);
        };
        at(OnboardingState::waitingForSplashFinish);
        // `save` stands on the left of &&, so it runs even after an earlier failure.
        ok = save(onboardingWindowOf(model), "welcome" + suffix) && ok;
        // This page has no machine state of its own; it is asked of the model, so the clock is
        // moved by hand.
        model.requestUiState(OnboardingUiState::whatsNew);
        time.advance(1.2);
        ok = save(onboardingWindowOf(model), "whats-new" + suffix) && ok;
        at(OnboardingState::waitUserInstallApproval);
        ok = save(onboardingWindowOf(model), "install-waiting" + suffix) && ok;
        at(OnboardingState::installRequestSent);
        ok = save(onboardingWindowOf(model), "install-working" + suffix) && ok;
        at(OnboardingState::installationError, 1,
           OnboardingError{"local.kestovar", 4, "The extension did not answer"});
        ok = save(onboardingWindowOf(model), "install-failed" + suffix) && ok;
        at(OnboardingState::installationError, 2,
           OnboardingError{"local.kestovar", 4, "The extension did not answer"});
        ok = save(onboardingWindowOf(model), "install-failed-recurring" + suffix) && ok;
        at(OnboardingState::installRequiresReboot);
        ok = save(onboardingWindowOf(model), "install-reboot" + suffix) && ok;
        at(OnboardingState::ready);
        ok = save(onboardingWindowOf(model), "done" + suffix) && ok;
        // Comes last because `at` does not clear a dead end.
        controller->deadEnd = DeadEnd{OnboardingState::ready, DeadEndReason::storeMigrationFailed,
                                      OnboardingError{"local.kestovar.store", 2, "disk I/O error"}};
        time.advance(1.2);
        ok = save(onboardingWindowOf(model), "dead-end" + suffix) && ok;
    }
    return ok ? 0 : 1;
}
