#pragma once
// Shared fixtures of the profile tests: a temporary data folder that the
// environment points at, a store in it on a ManualClock, and direct reads of
// the file.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/profiles/ConfigurationStore.h"
#include "platform/dispatch/Clock.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::testing {

// Points the data, config, state and runtime folders at a temporary folder while it lives.
class ScopedFolders {
public:
    ScopedFolders();
    ~ScopedFolders();
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// 2024-03-20 12:00:00 UTC, a Wednesday.
inline Date referenceNow() { return Date::sinceUnixEpoch(1710936000); }

struct StoreHarness {
    StoreHarness();
    std::shared_ptr<ConfigurationStore> makeStore(KnownApplicationCheck known = nullptr) const;
    std::filesystem::path file() const { return dir.path() / ConfigurationStore::dbFile; }
    SQLite::Database connect() const;

    ScopedFolders folders;
    TempDir dir;
    std::shared_ptr<ManualClock> clock;
};

std::int64_t countRows(SQLite::Database& db, const std::string& sql);

}  // namespace kestovar::testing
