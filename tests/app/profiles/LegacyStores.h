#pragma once
// Stores as older versions of the application wrote them, built here from
// those versions' schemas, with rows that exercise each migration rule.
#include <SQLiteCpp/Database.h>

#include <filesystem>

#include "platform/core/Date.h"

namespace kestovar::testing {

constexpr double legacyDay = 86400;

// Version 2: traffic rows linked to sample sets and application histories.
void writeVersion2Store(const std::filesystem::path& file, Date now);
// Version 3: traffic rows carry their bundle, time and flags themselves.
void writeVersion3Store(const std::filesystem::path& file, Date now);
// Version 5: applications linked to their traffic totals, new attribute names.
void writeVersion5Store(const std::filesystem::path& file);
// An empty file at a given version number, with one table.
void writeBareStore(const std::filesystem::path& file, int version);

// The applications the fixtures treat as still installed.
bool legacyKnownApplication(const std::string& bundle);

}  // namespace kestovar::testing
