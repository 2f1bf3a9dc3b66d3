#pragma once
// The start-up maintenance of the application's configuration store (the
// profiles' SQLite file), with backups that never replace one another.
#include <memory>

#include "app/onboarding/machine/ConfigurationStoreMaintenance.h"
#include "app/profiles/ConfigurationStore.h"

namespace kestovar::onboarding {

class ProfilesStoreMaintenance final : public ConfigurationStoreMaintenance {
public:
    explicit ProfilesStoreMaintenance(std::shared_ptr<ConfigurationStore> store) : store_(std::move(store)) {}

    bool needsMigration() override;
    Outcome migrate(const Progress& progress) override;
    Outcome check() override;
    std::optional<std::filesystem::path> moveAside() override;
    bool hasStore() override;

private:
    Outcome converted(const StoreOutcome& outcome) const;

    std::shared_ptr<ConfigurationStore> store_;
};

// The reset's part beyond the store: the application's and the group's user
// defaults. The traffic history is the user's record, not a setting: it stays.
void resetUserDefaults();

}  // namespace kestovar::onboarding
