#pragma once
// What the onboarding does to the configuration store before the rest of the
// application opens it. Every operation leaves the store closed.
#include <filesystem>
#include <functional>
#include <optional>

#include "app/onboarding/machine/OnboardingError.h"

namespace kestovar::onboarding {

class ConfigurationStoreMaintenance {
public:
    using Outcome = std::optional<OnboardingError>;  // nothing: success
    using Progress = std::function<void(double)>;    // fraction done, 0 to 1

    virtual ~ConfigurationStoreMaintenance() = default;

    // Whether an existing store was written by an older schema version.
    virtual bool needsMigration() = 0;
    virtual Outcome migrate(const Progress& progress) = 0;
    // Opens the store and checks its pages. Only a failure that
    // isDamagedStore() accepts means the file is corrupt.
    virtual Outcome check() = 0;
    // Moves the store with its -wal and -shm files aside, keeping every
    // earlier backup, and says where the copy went. Nothing when it could not
    // (the store stays where it was).
    virtual std::optional<std::filesystem::path> moveAside() = 0;
    // Whether a store file lies where the application opens it.
    virtual bool hasStore() = 0;
};

// Whether an error of check() or migrate() says the file itself is damaged,
// as opposed to busy, locked, full, unreadable or forbidden.
bool isDamagedStore(const OnboardingError& error);

}  // namespace kestovar::onboarding
