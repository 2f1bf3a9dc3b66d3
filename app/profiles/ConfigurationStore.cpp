#include "app/profiles/ConfigurationStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>

#include "app/history/ApplicationSupport.h"
#include "app/history/SqlValues.h"
#include "app/profiles/StoreBackups.h"
#include "app/profiles/StoreMigrations.h"
#include "app/profiles/StoreSchema.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

ConfigurationStore::Environment completed(ConfigurationStore::Environment env) {
    if (!env.clock) env.clock = Clock::current();
    if (!env.isKnownApplicationOrGroup) env.isKnownApplicationOrGroup = isKnownApplicationOrGroup;
    if (!env.busyTimeout) env.busyTimeout = std::chrono::seconds(5);
    return env;
}

// The files SQLite keeps beside a database in WAL mode.
const char* const companionSuffixes[] = {"-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
    return path.string() + suffix;
}

// Reads an existing store through a read-only connection, which cannot
// checkpoint or remove its log on closing: a store that turns out to be
// damaged is left exactly as it was found, log included, to be moved aside.
void probeExistingStore(const std::filesystem::path& file, bool checkPages, StoreBusyWait& busyWait) {
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) return;
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    busyWait.install(db);
    StoreSchema::isEmpty(db);
    if (!checkPages) return;
    SQLite::Statement check(db, "PRAGMA quick_check");
    check.executeStep();
    const auto answer = check.getColumn(0).getString();
    if (answer != "ok") throw StoreException(StoreError{sqliteErrorDomain, 11, "The store is damaged: " + answer});
}

// The store holds the user's profiles, schedules and applications: its file is
// the user's alone, whatever the umask. SQLite gives the -wal and -shm files
// the main file's mode, so the main file is made (or closed) before SQLite
// opens it; companions left by an earlier run are closed too.
void restrictStoreToOwner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : companionSuffixes) ::chmod(withSuffix(file, suffix).c_str(), 0600);
}

}  // namespace

ConfigurationStore::ConfigurationStore(std::filesystem::path folder, Environment env)
    : folder_(std::move(folder)),
      env_(completed(std::move(env))),
      queue_(DispatchQueue::make(queueLabel)),
      busyWait_(std::make_unique<StoreBusyWait>(*env_.busyTimeout)) {}

// Work queued with perform() holds the store weakly, so the last reference
// never goes on the store's own queue, and nothing runs on it after this:
// the connection closes with the store.
ConfigurationStore::~ConfigurationStore() = default;

namespace {

// The application's store once shared() made it; closeShared() must not make one.
std::atomic<ConfigurationStore*> madeSharedStore{nullptr};

}  // namespace

std::shared_ptr<ConfigurationStore> ConfigurationStore::shared() {
    // Without a home folder there is no private place for the store; a shared
    // folder such as /tmp would expose the user's settings.
    static const std::shared_ptr<ConfigurationStore> store = [] {
        const auto folder = applicationSupportDirectory();
        if (!folder) throw std::runtime_error("The configuration store needs a home folder, and the user has none");
        auto made = inFolder(*folder);
        madeSharedStore = made.get();
        return made;
    }();
    return store;
}

void ConfigurationStore::closeShared() {
    if (madeSharedStore.load()) shared()->close();
}

void ConfigurationStore::close() {
    busyWait_->closing();
    auto closeNow = [this] {
        closed_ = true;
        closeConnection();
    };
    if (queue_->isCurrent()) {
        closeNow();
    } else {
        queue_->sync(closeNow);
    }
}

std::shared_ptr<ConfigurationStore> ConfigurationStore::inFolder(const std::filesystem::path& folder,
                                                                 Environment env) {
    return std::shared_ptr<ConfigurationStore>(new ConfigurationStore(folder, std::move(env)));
}

bool ConfigurationStore::needsMigration() const {
    std::error_code ignored;
    if (!std::filesystem::exists(storePath(), ignored)) return false;
    try {
        SQLite::Database db(storePath().string(), SQLite::OPEN_READONLY);
        busyWait_->install(db);
        if (StoreSchema::isEmpty(db)) return false;
        return StoreSchema::version(db) != StoreSchema::currentVersion;
    } catch (const std::exception&) {
        return false;
    }
}

void ConfigurationStore::openConnection(bool skipMigrationCheck) {
    if (connection_) return;
    if (closed_)
        throw StoreException(StoreError{storeErrorDomain, static_cast<int>(StoreErrorCode::noStore),
                                        "The configuration store was closed"});
    probeExistingStore(storePath(), false, *busyWait_);
    restrictStoreToOwner(storePath());
    auto db = std::make_unique<SQLite::Database>(storePath().string(), SQLite::OPEN_READWRITE |
                                                                           SQLite::OPEN_CREATE |
                                                                           SQLite::OPEN_FULLMUTEX);
    busyWait_->install(*db);
    {
        // Answers with a row; reading it surfaces a file that is not a database.
        SQLite::Statement mode(*db, "PRAGMA journal_mode = WAL");
        mode.executeStep();
    }
    // Every committed edit reaches the disk before the commit returns.
    db->exec("PRAGMA synchronous = FULL");
    // Has no effect inside a transaction, so it is set here, once per connection.
    db->exec("PRAGMA foreign_keys = ON");
    const int version = StoreSchema::version(*db);
    if (version == 0 && StoreSchema::isEmpty(*db)) {
        db->exec("BEGIN IMMEDIATE");
        try {
            StoreSchema::create(*db);
            StoreSchema::setVersion(*db, StoreSchema::currentVersion);
            db->exec("COMMIT");
        } catch (...) {
            rollbackQuietly(*db);
            throw;
        }
    } else if (!skipMigrationCheck && version != StoreSchema::currentVersion) {
        throw StoreException(StoreError{storeErrorDomain, static_cast<int>(StoreErrorCode::incompatibleVersion),
                                        "The store was written by another version (" + std::to_string(version) +
                                            ") and needs a migration"});
    }
    connection_ = std::move(db);
}

void ConfigurationStore::closeConnection() { connection_.reset(); }

StoreOutcome ConfigurationStore::openStore(bool skipMigrationCheck) {
    StoreOutcome outcome;
    const auto open = [&] {
        try {
            openConnection(skipMigrationCheck);
        } catch (...) {
            outcome = StoreError::from(std::current_exception());
            plainLog("Error adding persistent store at " + storePath().string() +
                     " to coordinator: " + outcome->description);
        }
    };
    if (queue_->isCurrent()) {
        open();
    } else {
        queue_->sync(open);
    }
    return outcome;
}

StoreOutcome ConfigurationStore::testOpen() {
    StoreOutcome outcome;
    queue_->sync([&] {
        closeConnection();
        try {
            probeExistingStore(storePath(), true, *busyWait_);
            openConnection(true);
        } catch (...) {
            outcome = StoreError::from(std::current_exception());
            plainLog("Error adding persistent store at " + storePath().string() +
                     " to coordinator: " + outcome->description);
        }
        closeConnection();
    });
    return outcome;
}

void ConfigurationStore::removePersistentStores() {
    queue_->sync([this] { closeConnection(); });
}

std::optional<std::filesystem::path> ConfigurationStore::moveCorruptedDatabase() {
    std::optional<std::filesystem::path> backup;
    queue_->sync([&] {
        closeConnection();
        backup = moveStoreAside(storePath());
    });
    return backup;
}

StoreOutcome ConfigurationStore::migrateStore(ProgressHandler progress, std::function<void()> completion) {
    plainLog("Starting data store migration");
    StoreOutcome outcome;
    bool migrated = false;
    queue_->sync([&] {
        closeConnection();
        try {
            migrated = StoreMigrations::migrate(storePath(), env_, progress);
        } catch (...) {
            outcome = StoreError::from(std::current_exception());
        }
    });
    if (outcome) return outcome;
    plainLog(std::string("Data store migration done, result = ") + (migrated ? "true" : "false"));
    if (completion) completion();
    return std::nullopt;
}

StoreOutcome ConfigurationStore::runWork(const Work& work) {
    if (closed_)
        return StoreError{storeErrorDomain, static_cast<int>(StoreErrorCode::noStore), "The configuration store was closed"};
    if (activeSession_) {
        // Called from inside a session's work: join that session.
        try {
            work(*activeSession_);
        } catch (...) {
            return StoreError::from(std::current_exception());
        }
        return std::nullopt;
    }
    try {
        openConnection(false);
    } catch (...) {
        auto error = StoreError::from(std::current_exception());
        plainLog("Persistent coordinator error (master context) " + error.description);
        return error;
    }
    StoreSession session(*this, *connection_);
    StoreOutcome outcome;
    try {
        session.begin();
        activeSession_ = &session;
        work(session);
    } catch (...) {
        outcome = StoreError::from(std::current_exception());
    }
    activeSession_ = nullptr;
    session.end();
    return outcome;
}

StoreOutcome ConfigurationStore::performAndWait(const Work& work) {
    if (queue_->isCurrent()) return runWork(work);
    // The user interface waits from here: neither this work nor what runs before it waits for a lock.
    std::optional<StoreBusyWait::MainQueueWaits> userInterfaceWaits;
    if (DispatchQueue::main()->isCurrent()) userInterfaceWaits.emplace(*busyWait_);
    StoreOutcome outcome;
    queue_->sync([&] { outcome = runWork(work); });
    return outcome;
}

void ConfigurationStore::perform(Work work, std::function<void(StoreOutcome)> done) {
    std::weak_ptr<ConfigurationStore> weak = shared_from_this();
    queue_->async([weak, work = std::move(work), done = std::move(done)] {
        StoreOutcome outcome;
        if (auto self = weak.lock()) {
            outcome = self->runWork(work);
        } else {
            outcome = StoreError{storeErrorDomain, static_cast<int>(StoreErrorCode::noStore),
                                 "The configuration store was closed"};
        }
        if (done) done(std::move(outcome));
    });
}

StoreOutcome ConfigurationStore::edit(const Work& work) {
    StoreOutcome saved;
    auto outcome = performAndWait([&](StoreSession& session) {
        work(session);
        saved = session.save();
    });
    return outcome ? outcome : saved;
}

void ConfigurationStore::flush() {
    std::optional<StoreBusyWait::MainQueueWaits> userInterfaceWaits;
    if (DispatchQueue::main()->isCurrent() && !queue_->isCurrent()) userInterfaceWaits.emplace(*busyWait_);
    queue_->flush();
}

void ConfigurationStore::announceSave() { changes_.send(StoreChange{++saveCount_}); }

}  // namespace kestovar
