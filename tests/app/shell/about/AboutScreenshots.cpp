// Renders the About window in each update state, and with the uninstall and
// diagnostics buttons, light, dark and at twice the scale, into
// build/screenshots/about/. Offscreen, on virtual time, in folders of the run.
#include <QApplication>

#include "app/shell/about/AboutWindowController.h"
#include "app/shell/updates/UpdateController.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "tests/app/shell/updates/FeedSigning.h"
#include "tests/app/shell/updates/TableFeedTransport.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;

namespace {

// Also the key under which the transport table holds the feed; the signature is stored under the
// same text with .sig added.
constexpr const char* kShotFeedAddress = "https://updates.kestovar.local/app/appcast-v3-public.xml";

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    ui::test::ShotFolders folders;
    QApplication application(argc, argv);
    ui::MainQueueHost queueHost;
    ui::test::UiClock time;
    bool ok = true;

    // One key pair for the whole run. The services below refer to it, so it is declared before the
    // controller and outlives it.
    const testing::FeedSigner signer;
    auto transport = std::make_shared<testing::TableFeedTransport>();
    UpdateController::Services updateServices;
    updateServices.transport = transport;
    updateServices.feedAddress = [] { return std::string(kShotFeedAddress); };
    updateServices.publicKey = [&signer] { return signer.publicKeyBase64(); };
    // The feeds are measured against this number: build 120 is an update, build 100 is up to date.
    updateServices.runningVersion = "100";
    // No earlier check is reported and none is recorded, so no shot depends on when another one
    // checked.
    updateServices.lastCheck = [] { return std::optional<Date>(); };
    updateServices.recordCheck = [](Date) {};
    updateServices.clock = time.shared();
    const auto updates = UpdateController::make(std::move(updateServices));
    // Lifts the hold left by the checking shot, then stores the feed together with a signature
    // made for exactly these bytes.
    const auto publish = [&](const QByteArray& feed) {
        transport->held.clear();
        transport->documents[kShotFeedAddress] = feed;
        transport->documents[std::string(kShotFeedAddress) + ".sig"] = signer.signatureBase64(feed);
    };

    struct Shot {
        QString name;
        std::function<void()> serve;
        Qt::KeyboardModifiers held;
    };
    // The order matters. The first entry holds the feed's address and only publish lets it go, so
    // the failed check, which merely empties the table, has to come after a published one.
    const std::vector<Shot> shots{
        {"about-checking", [&] { transport->held.insert(kShotFeedAddress); }, Qt::NoModifier},
        {"about-update-available", [&] { publish(testing::releaseFeed({{"120", "1.2.0"}}, 18400000)); },
         Qt::NoModifier},
        {"about-up-to-date", [&] { publish(testing::releaseFeed({{"100", "1.0.0"}})); }, Qt::NoModifier},
        {"about-check-failed", [&] { transport->documents.clear(); }, Qt::NoModifier},
        {"about-uninstall", [&] { publish(testing::releaseFeed({{"100", "1.0.0"}})); }, Qt::AltModifier},
        {"about-diagnostics", [&] { publish(testing::releaseFeed({{"100", "1.0.0"}})); }, Qt::ControlModifier},
    };
    for (const auto& shot : shots) {
        shot.serve();
        // Three pictures for each state, named like about-checking-dark. The feed is prepared once
        // per state, while every picture gets a window of its own.
        for (const auto& [suffix, dark, scale] :
             {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light-2x", false, 2.0}}) {
            // Set before the window is built, so that it starts out in the right colours.
            QApplication::setPalette(ui::appearancePalette(dark ? ui::Appearance::dark : ui::Appearance::light));
            auto services = AboutWindowController::defaultServices(updates);
            // Stands in for the keyboard: the modifiers given here choose which action button the
            // window offers.
            services.modifiers = [held = shot.held] { return held; };
            services.shortVersion = "1.0.0";
            services.buildVersion = "100";
            auto* window = new AboutWindowController(std::move(services));
            window->show();
            time.advance(1.2);  // past the progress slot's animation
            // The save stands on the left of &&, so an earlier failure does not skip the later
            // pictures.
            ok = ui::test::saveShot(*window, QStringLiteral("about"), shot.name + "-" + suffix, scale) && ok;
            window->close();
            // Lets the closed window be deleted before the next one is built.
            ui::test::processAll();
        }
        // A held check is let go before the next one.
        for (auto& waiting : transport->waiting) waiting(FeedFetch{std::nullopt, "ended"});
        // These callbacks have had their answer and must not be called again for the next state.
        transport->waiting.clear();
        ui::test::processAll();
    }
    return ok ? 0 : 1;
}
