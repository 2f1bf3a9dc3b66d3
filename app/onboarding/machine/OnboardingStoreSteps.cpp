// The configuration store's step, the reset asked for at launch, and the end
// states. Opening, checking and migrating the store run on a queue of their
// own; what follows from them runs on the machine's queue.
#include "app/onboarding/machine/OnboardingController.h"

#include <sqlite3.h>

#include "app/profiles/StoreError.h"
#include "app/ui/frame/base/Alerts.h"

namespace kestovar::onboarding {

void OnboardingController::prepareConfigurationStore() {
    if (startupAction_ == StartupAction::resetDatabase) {
        setState(State::resetDatabase, [this] { confirmDatabaseReset(); });
        return;
    }
    inspectConfigurationStore();
}

void OnboardingController::inspectConfigurationStore() {
    storeQueue_->async([weak = weak_from_this(), epoch = stateEpoch_, store = environment_.store] {
        const bool older = store->needsMigration();
        whileInState(weak, epoch, [older](OnboardingController& self) {
            if (!older) return self.checkConfigurationStore();
            self.log_.info("Database schema migration required");
            self.applyTransition(State::migrateDatabase, {});
            self.migrateConfigurationStore();
        });
    });
}

void OnboardingController::checkConfigurationStore() {
    log_.info("Checking for DB corruption");
    storeQueue_->async([weak = weak_from_this(), epoch = stateEpoch_, store = environment_.store] {
        const auto failure = store->check();
        whileInState(weak, epoch, [failure](OnboardingController& self) {
            if (failure && isDamagedStore(*failure)) {
                self.storeFoundCorrupt(*failure);
            } else if (failure) {
                self.storeUnavailable(*failure);
            } else {
                self.log_.info("Database is OK");
            }
            self.log_.info("Database schema is up-to-date");
            self.setState(State::ready, [&self] { self.requestNotificationAuthorization(); });
        });
    });
}

void OnboardingController::migrateConfigurationStore() {
    auto progress = [weak = weak_from_this(), main = environment_.mainQueue](double fraction) {
        main->async([weak, fraction] {
            if (auto self = weak.lock()) self->migrationProgress = static_cast<std::int64_t>(fraction * 100);
        });
    };
    storeQueue_->async([weak = weak_from_this(), epoch = stateEpoch_, store = environment_.store, progress] {
        const auto failure = store->migrate(progress);
        if (!failure) {
            whileInState(weak, epoch, [](OnboardingController& self) {
                self.migrationProgress = 100;
                self.setState(State::ready, [&self] { self.requestNotificationAuthorization(); });
            });
            return;
        }
        // A migration can fail for reasons that leave the store intact (a full
        // disk, a locked file): only a damaged store is corrupt.
        auto damage = isDamagedStore(*failure) ? failure : store->check();
        if (damage && !isDamagedStore(*damage)) damage.reset();
        whileInState(weak, epoch, [failure, damage](OnboardingController& self) {
            self.log_.info("Error migrating data store {}", failure->description);
            if (damage) {
                self.storeFoundCorrupt(*damage);
                self.setState(State::ready, [&self] { self.requestNotificationAuthorization(); });
            } else {
                self.migrationFailed(*failure);
            }
        });
    });
}

void OnboardingController::migrationFailed(const OnboardingError& error) {
    reachDeadEnd(DeadEndReason::storeMigrationFailed, error);
}

void OnboardingController::storeFoundCorrupt(const OnboardingError& error) {
    log_.info("Database is corrupted");
    // Told only once the copy is safe: a store that cannot be moved stays in use as it is.
    const auto copy = environment_.store->moveAside();
    if (!copy) return storeUnavailable(error);
    showCorruptedStoreAlert(error, *copy);
}

// Busy, locked, full or unreadable: the file is the user's data as it is and
// stays untouched; this run goes on, and saving may fail until it is solved.
void OnboardingController::storeUnavailable(const OnboardingError& error) {
    log_.error("Database cannot be used: {}", error.description);
    const bool diskFull = error.domain == sqliteErrorDomain && (error.code & 0xff) == SQLITE_FULL;
    ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical,
         "Kestovar database cannot be used",
         diskFull ? "The disk that holds Kestovar's data is full.\nYour profiles were left as they are. Free some space "
                    "on it: until then, changes made now may not be saved."
                  : "Error=" + error.description +
                        "\nYour profiles were left as they are. Changes made now may not be saved.",
         {}});
}

void OnboardingController::showCorruptedStoreAlert(const OnboardingError& error, const std::filesystem::path& copy) {
    ui::Alerts::shared()->runModal({ui::AlertStyle::critical,
                                    "Kestovar database is corrupted",
                                    "Error=" + error.description + "\nThe damaged database was kept as " + copy.string() +
                                        ".\nA new database will be created.",
                                    {}});
}

void OnboardingController::confirmDatabaseReset() {
    const int answer = ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical,
         "Delete all Kestovar data ?",
         "All your application activation settings and preferences will be reset, do you want to continue ?",
         {"Delete", "Cancel"}});
    // Cancel changes nothing and leaves the machine in this step: the window
    // offers to ask again or to quit.
    if (answer != 0) return reachDeadEnd(DeadEndReason::resetCancelled, std::nullopt);
    // The store is kept aside like a damaged one; the defaults go only once it is safe.
    if (!environment_.store->moveAside() && environment_.store->hasStore()) {
        return reachDeadEnd(DeadEndReason::resetFailed,
                            OnboardingError{"Kestovar", 0, "The database could not be moved aside"});
    }
    if (environment_.resetUserDefaults) environment_.resetUserDefaults();
    plainLog("User defaults reset");
    setState(State::ready, [this] { requestNotificationAuthorization(); });
}

void OnboardingController::requestNotificationAuthorization() {
    log_.debug("Requesting notifications authorization, this should be relocated after a user warning or request");
    if (environment_.requestNotificationAuthorization) environment_.requestNotificationAuthorization();
}

void OnboardingController::onboardingDone() { log_.error("Onboarding done, cleaning up…"); }

void OnboardingController::quitApplication() {
    log_.info("App exit");
    if (environment_.terminate) environment_.terminate();
}

}  // namespace kestovar::onboarding
