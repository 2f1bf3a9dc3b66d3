// Renders the Profiles pane for a person to look at, in the light and the dark
// palette and at twice the scale: the pane with profiles in both groups and
// unapplied edits, the name sheet refusing a name, the unsaved-changes sheet
// and a failed apply. Pictures go to build/screenshots/preferences/.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <tuple>
#include <variant>

#include "app/profiles/ProfileManager.h"
#include "app/profiles/ProfileNames.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/preferences/profiles/ProfileNameSheet.h"
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"
#include "app/ui/preferences/profiles/ProfilesPreferencesPane.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

ExtendedAppState shotAppState(const char* name, const char* path, bool enabled) {
    ExtendedAppState state;
    state.displayedName = name;
    state.path = path;
    state.enabled = enabled;
    state.userDefined = true;
    return state;
}

ApplicationStates shotApplications() {
    return {{"org.mozilla.firefox", shotAppState("Firefox", "/usr/lib/firefox/firefox", true)},
            {"org.gnome.Software", shotAppState("Software", "/usr/bin/gnome-software", false)},
            {"com.valvesoftware.Steam", shotAppState("Steam", "/usr/games/steam", false)},
            {"org.kde.kdeconnect", shotAppState("KDE Connect", "/usr/bin/kdeconnect-app", true)}};
}

// A store in a folder of the run with the default profile, a Wi-Fi profile and two of the user's.
struct ShotStore {
    ShotStore() : store(ConfigurationStore::inFolder(dir.path())) {
        manager = std::make_unique<ProfileManager>(store);
        store->edit([&](StoreSession& session) {
            manager->findOrCreateProfile(std::string("Office Wi-Fi"), ProfileType::automatic,
                                         NetworkServiceType::wifi, session);
            manager->createProfile("Home", shotApplications(), session);
            manager->createProfile("Travel <b>abroad</b>", shotApplications(), session);
        });
        store->performAndWait([&](StoreSession& session) {
            defaultId = Profile::find(noProfileName, session)->profileId;
            homeId = Profile::find("Home", session)->profileId;
        });
        // Home's applications as the editor would have written them.
        auto loaded = ProfileEditSession::load(*store, homeId);
        if (auto* session = std::get_if<ProfileEditSession>(&loaded)) {
            session->updateStates(homeId, [](ApplicationStates& states) { states = shotApplications(); });
            session->apply(*store);
        }
        test::processAll();
    }
    ~ShotStore() {
        manager.reset();
        store->close();
        store->flush();
    }
    kestovar::testing::TempDir dir;
    std::shared_ptr<ConfigurationStore> store;
    std::unique_ptr<ProfileManager> manager;
    std::int64_t defaultId = 0;
    std::int64_t homeId = 0;
};

std::unique_ptr<ProfilesPreferencesPane> shotPane(ShotStore& shot) {
    ProfilesPaneEnvironment env;
    env.store = shot.store;
    env.currentProfileId = [id = shot.homeId] { return std::optional<std::int64_t>(id); };
    env.editor.liveApplicationStates = [] { return shotApplications(); };
    env.showScheduler = [] {};
    env.scheduleForcesProfile = [] { return true; };
    auto pane = std::make_unique<ProfilesPreferencesPane>(env);
    pane->resize(780, 560);
    pane->show();
    pane->paneWillAppear();
    test::processAll();
    return pane;
}

QMessageBox* openSheetOf(ProfilesPreferencesPane& pane) {
    test::processAll();
    return pane.openMessage();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    test::ShotFolders folders;
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    bool ok = true;
    for (const auto& [suffix, dark, scale] :
         {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light@2x", false, 2.0}}) {
        QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
        const QString tail = QString::fromLatin1(suffix);

        {
            // The pane as it opens: the active profile selected, nothing changed.
            ShotStore shot;
            auto pane = shotPane(shot);
            ok &= test::saveShot(*pane, QStringLiteral("preferences"), "profiles-pane-" + tail, scale);
        }
        {
            // Work made through the sheet with a limit, not applied: Apply and Revert enabled.
            ShotStore shot;
            auto pane = shotPane(shot);
            pane->newProfile();
            QTest::keyClicks(pane->nameSheet()->nameField(), "Work");
            QTest::keyClick(pane->nameSheet()->nameField(), Qt::Key_Return);
            test::processAll();
            if (auto id = pane->outline()->selectedProfileId()) {
                pane->session()->updateProfile(*id, [](Profile& p) {
                    p.setLimitsTraffic(true);
                    p.trafficLimit = 5'000'000'000;
                    p.trafficLimitResetType = 3;
                    p.trafficLimitResetDate = 1;
                });
                pane->editor()->edit(pane->session(), id);
            }
            test::processAll();
            ok &= test::saveShot(*pane, QStringLiteral("preferences"), "profiles-pane-edited-" + tail, scale);

            // The name sheet refusing the default profile's name.
            pane->newProfile();
            ProfileNameSheet* sheet = pane->nameSheet();
            QTest::keyClicks(sheet->nameField(), "default ");
            sheet->adjustSize();
            test::processAll();
            ok &= test::saveShot(*sheet, QStringLiteral("preferences"), "profiles-name-sheet-refused-" + tail, scale);
            sheet->reject();
            test::processAll();

            // Leaving with the edits: the unsaved-changes sheet.
            pane->commitEditing([](bool) {});
            if (QMessageBox* box = openSheetOf(*pane)) {
                box->adjustSize();
                ok &= test::saveShot(*box, QStringLiteral("preferences"), "profiles-unsaved-sheet-" + tail, scale);
                box->reject();
            }
            test::processAll();

            // The store refuses the save: the failure is shown, the edits stay.
            shot.store->performAndWait([](StoreSession& session) {
                sqlite3_commit_hook(session.db().getHandle(), [](void*) { return 1; }, nullptr);
            });
            pane->apply();
            if (QMessageBox* box = openSheetOf(*pane)) {
                box->adjustSize();
                ok &= test::saveShot(*box, QStringLiteral("preferences"), "profiles-apply-failed-" + tail, scale);
                box->reject();
            }
            shot.store->performAndWait([](StoreSession& session) {
                sqlite3_commit_hook(session.db().getHandle(), nullptr, nullptr);
            });
            test::processAll();
        }
    }
    return ok ? 0 : 1;
}
