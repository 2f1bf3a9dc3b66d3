#pragma once
// Step-by-step migration of a store written by an older schema version.
// Each step rebuilds the tables it changes inside one transaction, in the
// store file itself: the file is at the old version or at the new one,
// never missing, whatever happens during the step.
#include <filesystem>
#include <functional>

#include "app/profiles/ConfigurationStore.h"

namespace kestovar {

struct StoreMigrations {
    // Migrates the file to the current version. Returns false when the file
    // holds no store (nothing to do) and true when it is now current. Throws
    // StoreException with the migration's error domain when no step leads
    // on from the file's version; a failing step rolls back and rethrows,
    // leaving the file at the version of the last completed step.
    static bool migrate(const std::filesystem::path& file, const ConfigurationStore::Environment& env,
                        const std::function<void(double)>& progress);

    // The versions a step starts from, and where it leads.
    static std::optional<int> destinationOf(int version);
};

}  // namespace kestovar
