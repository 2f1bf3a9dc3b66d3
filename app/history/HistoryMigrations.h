#pragma once
// The history's schema steps "v1" ... "v7", applied in order and recorded in
// a ledger table, each in a transaction of its own.
#include <SQLiteCpp/Database.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

class HistoryMigrations {
public:
    static constexpr const char* ledgerTable = "history_migrations";

    struct Migration {
        std::string identifier;
        std::function<void(SQLite::Database&)> apply;
    };
    static const std::vector<Migration>& all();

    // Applies every migration the ledger does not list, stopping after
    // `upTo` when given. A failing migration rolls back, records nothing,
    // stops the run and throws; migrations committed before it stay.
    // Runs on a connection outside any transaction.
    static void run(SQLite::Database& db, const std::optional<std::string>& upTo = std::nullopt);

    // The identifiers the ledger lists (creating the ledger when missing).
    static std::vector<std::string> applied(SQLite::Database& db);
};

}  // namespace kestovar
