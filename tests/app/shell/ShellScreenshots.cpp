// Renders the shell's alerts for a person to look at: the start-up error after
// five outdated answers of the extension, and the question when quitting during
// the installation. Runs offscreen on a manual clock, in temporary folders.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>

#include "app/shell/AppDelegate.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/frame/base/MessageBoxAlerts.h"
#include "tests/platform/process/TestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

using namespace kestovar;

namespace {

// Shows each alert as the application would, saves it, and answers its first button.
class GrabbingAlerts final : public ui::Alerts {
public:
    explicit GrabbingAlerts(std::vector<QString> names) : names_(std::move(names)) {}
    // Shows the box without a modal loop, so the call never waits for a person. Names are taken in
    // the order the alerts arrive; once they run out, later alerts are all saved as alert.png,
    // each over the last. Returning 0 answers with the first button.
    int runModal(const ui::AlertSpec& alert) override {
        const auto box = ui::makeMessageBox(alert);
        box->show();
        // The grab below needs the pending show and layout events handled first.
        QApplication::processEvents();
        const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/shell");
        QDir().mkpath(dir);
        const QString path = dir + "/" + (next_ < names_.size() ? names_[next_++] : QStringLiteral("alert")) + ".png";
        const bool saved = box->grab().save(path);
        // Sticky: one failed save keeps it false, whatever is saved later.
        ok = ok && saved;
        std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
        return 0;
    }
    bool ok = true;

private:
    std::vector<QString> names_;
    size_t next_ = 0;
};

// The onboarding window stands open on its install page.
class InstallShowing final : public OnboardingFlow {
public:
    AnyPublisher<OnboardingStage> stage() const override { return stage_; }
    OnboardingStage currentStage() const override { return stage_.value(); }
    void begin() override {}
    bool onboardingShown() const override { return true; }
    bool windowVisible() const override { return true; }
    bool clearedToQuit() const override { return false; }
    void bringWindowForward() override {}
    // Tells the subscribers of stage() that the installation is over; currentStage() reports done
    // from then on.
    void finish() { stage_.send(OnboardingStage::done); }

private:
    CurrentValueSubject<OnboardingStage> stage_{OnboardingStage::working};
};

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, because Qt picks its platform plugin there. A value
    // already in the environment wins, so the run can also be watched on a real screen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    kestovar::testing::TempDir settings;
    ::setenv("KESTOVAR_CONFIG_DIR", settings.path().c_str(), 1);
    QApplication application(argc, argv);
    ui::MainQueueHost queueHost;
    ui::test::UiClock time;
    // The order follows the calls below: the quit question comes up first, the start-up error only
    // after the clock moves on.
    auto alerts = std::make_shared<GrabbingAlerts>(std::vector<QString>{"quit-during-install", "startup-error"});
    ui::Alerts::setShared(alerts);

    auto onboarding = std::make_shared<InstallShowing>();
    AppDelegate::Services services;
    services.verifyLocation = [] { return true; };
    services.stallLaunch = [] {};
    services.initializeProcessInformation = [] { return 0; };
    services.makeOnboarding = [onboarding](StartupAction) { return onboarding; };
    // Completes inside the call and with the same answer each time, so every check counts as an
    // outdated extension.
    services.checkAvailability = [](ContentFilterClient::AvailabilityCompletion completion) {
        completion(ContentFilterClient::Availability::oldVersion);
    };
    services.requestEndpoint = [](auto) {};
    services.connectModelSync = [](const LLXPCListenerEndpoint&) {};
    services.startController = [](bool) {};
    services.shutdownController = [] {};
    // Does nothing, so that the process lives on to save the pictures and return its own exit
    // code.
    services.terminate = [](int) {};
    services.fatalStop = [](const std::string&) {};
    services.mainQueue = DispatchQueue::main();
    auto delegate = AppDelegate::make(std::move(services));

    delegate->applicationDidFinishLaunching(StartupAction::none);
    time.advance(0.1);
    // Asked while the stage is still working, which is what brings up the question about the
    // running installation.
    delegate->requestQuit();
    // Ends the installation before the clock moves on, so that the second alert is the start-up
    // error.
    onboarding->finish();
    time.advance(10.0);  // five checks, 2 s apart
    // Only the shared reference is dropped; the local pointer keeps the object alive for reading
    // ok below.
    ui::Alerts::setShared(nullptr);
    return alerts->ok ? 0 : 1;
}
