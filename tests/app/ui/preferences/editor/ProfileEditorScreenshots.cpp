// Renders the profile editor for a person to look at, in the light and the
// dark palette and at twice the scale: a profile with a limit, a monthly reset
// and nested applications opened; the outline filtered; a refused drop's
// message; and no profile at all.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>

#include "app/profiles/Application.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfileEditSession.h"
#include "app/profiles/ProfileManager.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/preferences/editor/ApplicationStateItemModel.h"
#include "app/ui/preferences/editor/ProfileEditorView.h"
#include "shared/apps/OverrideRepository.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

ExtendedAppState shotState(bool enabled) {
    ExtendedAppState state;
    state.enabled = enabled;
    return state;
}

// A table whose hidden group takes every shell, so that dropping one is refused.
std::shared_ptr<const OverrideRepository> shotOverrides() {
    // The repository gets its table as property list values built in memory, so no override file
    // from the machine takes part in the shots.
    OverrideRepository::Options options;
    // Answers yes for every path, so the place where a machine keeps its programs does not change
    // the picture.
    options.isTrustedLocation = [](const std::string&) { return true; };
    // The observer lists no running applications, which keeps the shots independent of the
    // processes alive at the time.
    options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
        [] { return RunningApplicationsObserver::List{}; }, DispatchQueue::make("shots.observer"));
    PlistArray prefixes;
    // The slash before the name matters: "/bin/sh", the path dropped for the refused shot, fits
    // the pattern, while "/bin/bash" does not.
    prefixes.emplace_back(".*/sh$");
    PlistDictionary shells{{"type", PlistValue("group")}, {"hidden", PlistValue(true)},
                           {"prefixes", PlistValue(std::move(prefixes))}};
    PlistDictionary table{{"Applications", PlistValue(PlistDictionary{{"Shells", PlistValue(std::move(shells))}})},
                          {"XPC", PlistValue(PlistDictionary{})}};
    return std::make_shared<OverrideRepository>(PlistValue(std::move(table)), std::move(options));
}

enum class EditorShotKind { profile, filtered, refused, empty };

}  // namespace

int main(int argc, char** argv) {
    // Has to run before QApplication is constructed, because Qt picks its platform plugin there. A
    // platform the caller set is kept; unset or empty falls back to "offscreen", which needs no
    // display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    test::ShotFolders folders;
    // Declared ahead of the store and the manager, so it is destroyed after both and the folder
    // outlives its users.
    kestovar::testing::TempDir storeFolder;
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
    // Applies to the instance installed one line up, so the order of the two calls matters.
    UniversalAccess::shared().setReduceMotion(true);

    auto store = ConfigurationStore::inFolder(storeFolder.path(), {});
    ProfileManager manager(store, DispatchQueue::make("shots.profiles"));
    std::int64_t workId = 0;
    // The edit yields an error on failure and something false on success, so the body of this
    // condition is the failure path.
    if (store->edit([&](StoreSession& s) {
            Application::record("org.example.Mail", "/usr/bin/mail-client", "Mail", "", true, false, s);
            Application::record("sync|org.example.Mail", "/usr/lib/mail-client/sync", "Mail Sync", "", true, false, s);
            Application::record("org.example.Browser", "/usr/bin/browser", "Browser", "", true, false, s);
            Application::record("org.example.Chat", "/usr/bin/chat", "Chat", "", true, false, s);
            Application::record("org.example.Video", "/usr/bin/video", "Video Player", "", true, false, s);
            // One allowed parent with a blocked child, plus rows of both kinds, so that each
            // picture of the full outline shows both access states and the nesting.
            const ApplicationStates states{{"org.example.Mail", shotState(true)},
                                           {"sync|org.example.Mail", shotState(false)},
                                           {"org.example.Browser", shotState(true)},
                                           {"org.example.Chat", shotState(false)},
                                           {"org.example.Video", shotState(true)}};
            auto work = Profile::create("Work", s);
            work.setLimitsTraffic(true);
            // Bytes in decimal units: 5 GB. The warning at 0.8 then falls at 4 GB and the alarm at
            // 0.95 at 4.75 GB.
            work.trafficLimit = 5'000'000'000;
            work.trafficLimitWarningThreshold = 0.8;
            work.trafficLimitThreshold = 0.95;
            // Type 3 is the monthly rule, which makes the date below a day of the month.
            work.trafficLimitResetType = 3;
            work.trafficLimitResetDate = 15;
            work.update(s);
            // Two identifiers are in play: the editor and the session go by profileId, while the
            // application states hang on rowId.
            workId = work.profileId;
            syncApplicationStates(work.rowId, states, {}, s);
        })) {
        std::fprintf(stderr, "could not fill the store\n");
        return 1;
    }
    auto loaded = ProfileEditSession::load(*store, std::nullopt);
    if (!std::holds_alternative<ProfileEditSession>(loaded)) {
        std::fprintf(stderr, "could not load the profiles\n");
        return 1;
    }
    // One session serves all twelve pictures. That works because no shot changes it: the filter
    // only narrows the view and the refused drop adds nothing.
    ProfileEditSession session = std::get<ProfileEditSession>(std::move(loaded));

    const std::pair<const char*, EditorShotKind> shots[] = {{"profile", EditorShotKind::profile},
                                                            {"filtered", EditorShotKind::filtered},
                                                            {"refused", EditorShotKind::refused},
                                                            {"no-profile", EditorShotKind::empty}};
    bool ok = true;
    for (const auto& [name, kind] : shots) {
        for (const auto& [suffix, dark, scale] :
             {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light@2x", false, 2.0}}) {
            // Set before the window is built, so its widgets start out with the palette of this
            // pass.
            QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
            ProfileEditorEnvironment environment;
            environment.openHelp = [](const std::string&) {};
            environment.resetTraffic = [](std::int64_t, int, int, std::function<void()>) {};
            environment.overrides = shotOverrides();
            // Lives for one pass. The layout and the editor become its children and go with it,
            // while the session they show outlives them.
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(16, 16, 16, 16);
            auto* editor = new ProfileEditorView(std::move(environment));
            layout->addWidget(editor);
            window.resize(560, 620);
            window.show();
            // The null session brings up the editor's state without a profile; workId then selects
            // nothing.
            editor->edit(kind == EditorShotKind::empty ? nullptr : &session, workId);
            auto* outline = editor->findChild<QTreeView*>(QStringLiteral("applicationOutline"));
            outline->expandAll();
            // The search ignores case, so "mail" keeps the Mail row with its nested Mail Sync and
            // drops Browser, Chat and Video Player.
            if (kind == EditorShotKind::filtered)
                editor->findChild<QLineEdit*>(QStringLiteral("applicationFilter"))->setText(QStringLiteral("mail"));
            if (kind == EditorShotKind::refused) {
                auto* model = qobject_cast<ApplicationStateItemModel*>(outline->model());
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(QStringLiteral("/bin/sh"))});
                // Row and column -1 with an invalid parent mean a drop on the outline as a whole.
                // Calling the model directly spares the shot the drag events.
                model->dropMimeData(&data, Qt::CopyAction, -1, -1, {});
            }
            // Lets queued layout and message updates finish before the window is captured.
            test::processAll();
            // saveShot stands left of the && so that it still runs after an earlier failure, and
            // one failure keeps ok false to the end. A file is named like
            // "profile-editor-refused-light@2x".
            ok = test::saveShot(window, QStringLiteral("preferences"), QString("profile-editor-%1-%2").arg(name, suffix), scale) && ok;
        }
    }
    return ok ? 0 : 1;
}
