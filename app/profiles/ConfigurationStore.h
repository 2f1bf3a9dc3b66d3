#pragma once
// The configuration store: profiles, profile groups, known applications and
// their per-profile states, the profiles' history and the weekly schedule in
// one SQLite file, "Kestovar.sqlite" in the application's data folder. One
// connection, owned by a serial queue: all work runs there through perform()
// or performAndWait(), inside an edit session (StoreSession).
//
// Start-up contract (the onboarding's store step): before the rest of the
// application opens it, the store is reset, migrated, or test-opened and, when
// it is damaged, moved aside with its -wal and -shm files.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/profiles/KnownApplications.h"
#include "app/profiles/StoreBusyWait.h"
#include "app/profiles/StoreError.h"
#include "app/profiles/StoreSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Subjects.h"

namespace SQLite {
class Database;
}

namespace kestovar {

// Sent after each committed save.
struct StoreChange {
    std::uint64_t saveNumber = 0;
};

class ConfigurationStore : public std::enable_shared_from_this<ConfigurationStore> {
public:
    static constexpr const char* dbFile = "Kestovar.sqlite";
    static constexpr const char* previousSuffix = ".previous";
    static constexpr const char* queueLabel = "kestovar.ConfigurationStore";

    struct Environment {
        std::shared_ptr<Clock> clock;  // default: the process clock
        // Whether a bundle identifier or path still names an application (migration policies).
        KnownApplicationCheck isKnownApplicationOrGroup;  // default: isKnownApplicationOrGroup
        // How long a connection waits for another one's lock before it reports the store busy.
        // The main queue never waits for a lock: its calls report the store busy at once; and
        // close() ends every wait (see StoreBusyWait).
        std::optional<std::chrono::milliseconds> busyTimeout;  // default: 5 s
    };

    using Work = std::function<void(StoreSession&)>;
    using ProgressHandler = std::function<void(double)>;

    // The application's store, in the application's data folder; made once.
    static std::shared_ptr<ConfigurationStore> shared();
    // A store in a folder of the caller's (tests, tools).
    static std::shared_ptr<ConfigurationStore> inFolder(const std::filesystem::path& folder, Environment env = {});
    ~ConfigurationStore();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path storePath() const { return folder_ / dbFile; }
    std::filesystem::path previousPath() const { return folder_ / (std::string(dbFile) + previousSuffix); }
    std::shared_ptr<DispatchQueue> queue() const { return queue_; }
    const Environment& environment() const { return env_; }

    // Whether an existing store was written by another schema version.
    // False when there is no store file or it cannot be read.
    bool needsMigration() const;
    // Opens the store now (creating a new one when there is none). Unless the
    // check is skipped, a store of another version fails to open.
    StoreOutcome openStore(bool skipMigrationCheck = false);
    // Opens the store without the version check, checks its pages and closes it again.
    StoreOutcome testOpen();
    // Closes the connection; the next use opens the store again.
    void removePersistentStores();
    // Closes the store for good, once the work queued so far has run: the last connection's close
    // writes the log back into the file and removes the -wal and -shm files. Later work fails
    // with noStore. What a process does before it ends: no work waits for a lock from here on,
    // so a store locked elsewhere cannot hold the end up (what it kept out is reported busy).
    void close();
    // close() for the application's store, when it was ever made (nothing is made here).
    static void closeShared();
    // Closes the store and moves it, with its -wal and -shm files, to
    // "Kestovar.sqlite.previous" or, when that is taken, the next free
    // ".previous.N" (an earlier copy is never replaced). The next use starts
    // from an empty store. Returns where it went; nothing when there was no
    // store or it could not be moved (then it is where it was).
    std::optional<std::filesystem::path> moveCorruptedDatabase();

    // Migrates an older store to the current version, one step at a time,
    // each step in one transaction of its own. The progress handler sees each
    // step's fraction from 0 to 1. The completion runs only on success.
    StoreOutcome migrateStore(ProgressHandler progress, std::function<void()> completion = {});

    // Runs work on the store's queue and waits. The error tells why the work
    // could not run (no store) or what it threw; changes it did not save are
    // dropped. Called from the queue itself, it runs at once in the session
    // already open. Called from the main queue, it never waits for another connection's lock
    // (nor does the work queued before it): a locked store is reported busy at once.
    StoreOutcome performAndWait(const Work& work);
    // The same without waiting; `done` runs on the store's queue afterwards.
    void perform(Work work, std::function<void(StoreOutcome)> done = {});
    // Runs work and saves what it changed, as one.
    StoreOutcome edit(const Work& work);
    // Waits until the work queued so far has run.
    void flush();

    // Committed saves, delivered on the store's queue.
    AnyPublisher<StoreChange> changes() const { return changes_; }

private:
    friend class StoreSession;
    ConfigurationStore(std::filesystem::path folder, Environment env);
    void openConnection(bool skipMigrationCheck);
    void closeConnection();
    StoreOutcome runWork(const Work& work);
    void announceSave();

    std::filesystem::path folder_;
    Environment env_;
    std::shared_ptr<DispatchQueue> queue_;
    // Outlives every connection that waits through it.
    const std::unique_ptr<StoreBusyWait> busyWait_;
    std::unique_ptr<SQLite::Database> connection_;  // touched on queue_ only
    StoreSession* activeSession_ = nullptr;
    bool closed_ = false;  // touched on queue_ only
    std::uint64_t saveCount_ = 0;
    PassthroughSubject<StoreChange> changes_;
};

}  // namespace kestovar
