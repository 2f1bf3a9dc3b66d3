/*
 * Points the folder variables at a temporary directory and gives the tests a store on a
 * ManualClock that starts at the reference time. The redirection lasts as long as its object,
 * whose destructor puts the old values back. The direct connection opens the file the store uses,
 * so tests can check rows without going through the store.
 */
#include "ProfilesTestSupport.h"

#include <stdlib.h>

#include <stdexcept>

namespace kestovar::testing {

ScopedFolders::ScopedFolders() {
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_DATA_HOME", "data"},          {"XDG_CONFIG_HOME", "xdg-config"},
        {"KESTOVAR_CONFIG_DIR", "config"},  {"KESTOVAR_STATE_DIR", "state"},
        {"KESTOVAR_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, folder] : variables) {
        // Copied before setenv runs, which may invalidate getenv's pointer. An unset variable is
        // saved as nullopt, so the destructor unsets it again and does not leave it empty.
        const char* old = ::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        const auto path = dir_.path() / folder;
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }
}

ScopedFolders::~ScopedFolders() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

StoreHarness::StoreHarness() : clock(std::make_shared<ManualClock>(referenceNow())) {}

std::shared_ptr<ConfigurationStore> StoreHarness::makeStore(KnownApplicationCheck known) const {
    ConfigurationStore::Environment env;
    env.clock = clock;
    env.isKnownApplicationOrGroup = std::move(known);
    return ConfigurationStore::inFolder(dir.path(), env);
}

SQLite::Database StoreHarness::connect() const {
    // Without OPEN_CREATE a missing file throws, so a test cannot read a new, empty database by
    // mistake.
    SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    return db;
}

std::int64_t countRows(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement q(db, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

}  // namespace kestovar::testing
