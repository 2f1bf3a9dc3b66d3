#pragma once
// Errors of the configuration store. The migration's own conditions carry the
// domain "CoreDataStackErrorDomain" (codes 0 and 1); database errors carry
// the domain "SQLite" and SQLite's result code; the store's and the
// profiles' own refusals have domains of their own.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestovar {

struct StoreError {
    std::string domain;
    int code = 0;
    std::string description;

    static StoreError from(std::exception_ptr error);
    bool operator==(const StoreError&) const = default;
};

inline constexpr const char* migrationErrorDomain = "CoreDataStackErrorDomain";
inline constexpr const char* sqliteErrorDomain = "SQLite";
inline constexpr const char* storeErrorDomain = "ConfigurationStore";

enum class MigrationErrorCode { noModel = 0, noMappingModel = 1 };
enum class StoreErrorCode { incompatibleVersion = 2, noStore = 3, saveFailed = 4 };

// None: the operation succeeded.
using StoreOutcome = std::optional<StoreError>;

// Whether an error says the store's file itself is damaged: SQLite finds it
// corrupt or no database, its pages fail the check, or a migration step met
// something in the file it cannot take. A busy, locked, full, unreadable or
// forbidden file is not damaged: it is left as it is.
bool isStoreDamage(const StoreError& error);

class StoreException : public std::runtime_error {
public:
    explicit StoreException(StoreError error) : std::runtime_error(error.description), error_(std::move(error)) {}
    const StoreError& error() const { return error_; }

private:
    StoreError error_;
};

}  // namespace kestovar
