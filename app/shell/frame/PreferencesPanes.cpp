/*
 * Builds the opener of the preferences window from two closures: one saves the live application
 * states into the current profile, the other creates the five panes. Controllers and stores are
 * looked up when the panes are made, not when the opener is, so the opener can exist before the
 * application controller has started. The Profiles and schedule panes work on the same
 * configuration store, and the callbacks reach the activation controller through weak pointers.
 */
#include "app/shell/frame/PreferencesPanes.h"

#include "app/activation/ActivationController.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/shell/Help.h"
#include "app/ui/preferences/general/GeneralPreferencesPane.h"
#include "app/ui/preferences/privacy/PrivacyPreferencesPane.h"
#include "app/ui/preferences/profiles/ProfilesPreferencesPane.h"
#include "app/ui/preferences/window/AdvancedPreferencesPane.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "app/ui/schedule/pane/SchedulePaneController.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/apps/OverrideRepository.h"

namespace kestovar {
namespace {

ApplicationStates liveStates(const PresentationAppTreeModel& model) {
    // Held in a local so that both iterators come from the same collection.
    const auto collected = model.collectExtendedAppStates();
    return ApplicationStates(collected.begin(), collected.end());
}

}  // namespace

std::unique_ptr<ui::PreferencesOpener> makePreferencesOpener(std::shared_ptr<FrameUiStatus> status,
                                                             std::shared_ptr<PresentationAppTreeModel> model,
                                                             std::shared_ptr<ConfigurationStore> store) {
    const auto openHelp = [](const std::string& anchor) { Help::openHelp(anchor); };
    // The pane callbacks need the opener, which is made from them, so they share a slot that
    // starts null and is filled once the opener exists.
    auto opener = std::make_shared<ui::PreferencesOpener*>(nullptr);
    auto makePanes = [status, model, store, openHelp, opener]() -> std::vector<ui::PreferencePane*> {
        const auto configuration = store ? store : ConfigurationStore::shared();
        // This is read for each set of panes and may be null before the controller has started;
        // the callbacks below check for that when they run.
        const auto activation = status->activationController();
        ui::ProfilesPaneEnvironment profiles;
        profiles.store = configuration;
        // Asked anew on each call, so the pane sees a profile switched while the window is open.
        profiles.currentProfileId = [status] { return status->activationStatus().profileId; };
        profiles.activeProfileChanges =
            status->model()
                ->activationStatus()
                .publisher()
                .map([](const ActivationStatus& s) { return s.profileId; })
                .eraseToAnyPublisher();
        profiles.editor.overrides = std::make_shared<const OverrideRepository>();
        profiles.editor.liveApplicationStates = [model] { return liveStates(*model); };
        // An open window must not keep the controller alive. Each callback locks the pointer for
        // its own duration and does nothing when the controller is gone.
        std::weak_ptr<ActivationController> weakActivation = activation;
        profiles.editor.resetTraffic = [weakActivation](std::int64_t profileId, int resetType, int resetDay,
                                                        std::function<void()> done) {
            auto controller = weakActivation.lock();
            if (!controller) return;
            // The day goes before the type here, while the editor passes the type first. Both are
            // int, so the compiler would not notice a mix-up.
            controller->profileManager().resetTraffic(profileId, Clock::current()->now(), resetDay, resetType,
                                                      [done](StoreOutcome) {
                                                          if (done) done();
                                                      });
        };
        profiles.editor.openHelp = openHelp;
        profiles.openHelp = openHelp;
        // The popover may have changed the live states while the window was open: they go into the
        // active profile before the apply, which writes only what the user edited in the pane on top.
        profiles.beforeApply = [weakActivation, model] {
            if (auto controller = weakActivation.lock())
                controller->profileManager().saveCurrentProfile(liveStates(*model));
        };
        profiles.profilesApplied = [weakActivation](bool activeProfileChanged) {
            auto controller = weakActivation.lock();
            if (!controller) return;
            // The popover's profile list is read again after every apply (profiles made, renamed or
            // removed in it). A changed active profile is read again from the store, which holds the
            // live states saved before the apply with the user's edits over them; saving the live
            // states now would write them over those edits. Any other apply keeps the live states.
            controller->refreshActivation(activeProfileChanged);
        };
        profiles.showScheduler = [opener] {
            // The slot is read when the button is used, long after this closure was made.
            if (!*opener) return;
            // The cast also gives null when there is no window, and then no pane is selected.
            if (auto* window = qobject_cast<ui::PreferencesWindow*>((*opener)->window()))
                window->selectPane(QStringLiteral("ProgrammedActivationPreferences"));
        };
        profiles.scheduleForcesProfile = [status] {
            const ActivationStatus s = status->activationStatus();
            // Both conditions must hold: an active scheduler that does not force a profile leaves
            // the choice to the user.
            return s.schedulerStatus == SchedulerStatus::active && s.schedulerForcesProfile;
        };
        ui::SchedulePaneEnvironment schedule;
        // This is the same store as in the Profiles pane, so a schedule refers to the profiles
        // edited there.
        schedule.store = configuration;
        schedule.openHelp = openHelp;
        ui::PrivacyPaneEnvironment privacy;
        // Taken once for this pane; a history store set later reaches only panes made after that.
        privacy.historyStore = status->historyStore();
        privacy.presentationModel = model;
        privacy.openHelp = openHelp;
        // The panes are created without a parent and returned as plain pointers, so whoever calls
        // the closure has to take them over. The environments are moved from here and must not be
        // used afterwards.
        return {new ui::GeneralPreferencesPane(ui::GeneralPaneEnvironment{openHelp, {}, {}}),
                new ui::ProfilesPreferencesPane(std::move(profiles)), new ui::SchedulePaneController(std::move(schedule)),
                new ui::PrivacyPreferencesPane(std::move(privacy)), new ui::AdvancedPreferencesPane(openHelp)};
    };
    auto beforeBuilding = [status, model] {
        // Before the controller has started there is no profile manager to save with, and the step
        // is skipped.
        if (const auto activation = status->activationController())
            activation->profileManager().saveCurrentProfile(liveStates(*model));
    };
    // The opener lives on the heap, so the address put into the slot stays valid when the unique
    // pointer is returned to the caller.
    auto result = std::make_unique<ui::PreferencesOpener>(std::move(makePanes), std::move(beforeBuilding));
    *opener = result.get();
    return result;
}

}  // namespace kestovar
