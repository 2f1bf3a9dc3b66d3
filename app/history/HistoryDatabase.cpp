#include "app/history/HistoryDatabase.h"

#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "app/history/SqlValues.h"
#include "app/history/HistoryLog.h"

namespace kestovar {
namespace {

constexpr int busyTimeoutMs = 5000;

// The history lists every domain the user visited: its file is the user's
// alone. SQLite gives the -wal and -shm files the main file's mode, so the
// main file is made (or closed) before SQLite opens it.
void restrictToOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
}

}  // namespace

void checkIntegrity(SQLite::Database& db) {
    SQLite::Statement check(db, "PRAGMA quick_check");
    std::vector<std::string> problems;
    while (check.executeStep()) {
        std::string line = check.getColumn(0).getString();
        if (line != "ok") problems.push_back(std::move(line));
    }
    if (!problems.empty()) {
        throw SQLite::Exception(fmt::format("Integrity check failed: {}", fmt::join(problems, "; ")), SQLITE_CORRUPT);
    }
}

void configureWriterConnection(SQLite::Database& db, bool inMemory) {
    db.setBusyTimeout(busyTimeoutMs);
    if (!inMemory) {
        // journal_mode answers with a row; reading it also surfaces a file that is not a database.
        SQLite::Statement mode(db, "PRAGMA journal_mode = WAL");
        mode.executeStep();
        db.exec("PRAGMA synchronous = NORMAL");
        // A minute's save must not pay for copying the log back into the file:
        // the periodic tasks checkpoint; this only bounds the log if they do not run.
        db.exec("PRAGMA wal_autocheckpoint = 16384");
    }
    // Room for the aggregation's and the purge's working set without spilling to the log mid-transaction.
    db.exec("PRAGMA cache_size = -16384");
    // Has no effect inside a transaction, so it is set here, once per connection.
    db.exec("PRAGMA foreign_keys = ON");
    // The history names the domains the user visited: what is deleted (an
    // erased domain above all) is overwritten, not left readable in free space.
    db.exec("PRAGMA secure_delete = ON");
}

HistoryDatabase::HistoryDatabase(bool inMemory, std::string path, std::string label, int maxReaders)
    : inMemory_(inMemory), path_(std::move(path)), label_(std::move(label)), maxReaders_(std::max(1, maxReaders)) {}

HistoryDatabase::~HistoryDatabase() = default;

std::shared_ptr<HistoryDatabase> HistoryDatabase::openFile(const std::string& path, const std::string& label,
                                                           int maxReaders) {
    std::shared_ptr<HistoryDatabase> db(new HistoryDatabase(false, path, label, maxReaders));
    restrictToOwner(path);
    db->writer_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                               SQLite::OPEN_NOMUTEX);
    try {
        // Checked before anything (the journal mode included) is written to it.
        db->writer_->setBusyTimeout(busyTimeoutMs);
        checkIntegrity(*db->writer_);
        configureWriterConnection(*db->writer_, false);
    } catch (...) {
        db->keepFilesOnClose();
        throw;
    }
    db->writerQueue_ = DispatchQueue::make(label + ".writer");
    db->readerQueue_ = DispatchQueue::make(label + ".reader", db->maxReaders_);
    return db;
}

std::shared_ptr<HistoryDatabase> HistoryDatabase::openInMemory(const std::string& label) {
    std::shared_ptr<HistoryDatabase> db(new HistoryDatabase(true, ":memory:", label, 1));
    db->writer_ = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                     SQLite::OPEN_MEMORY | SQLite::OPEN_NOMUTEX);
    configureWriterConnection(*db->writer_, true);
    db->writerQueue_ = DispatchQueue::make(label);
    db->readerQueue_ = db->writerQueue_;
    return db;
}

void HistoryDatabase::keepFilesOnClose() {
    keepFiles_ = true;
    if (writer_) sqlite3_db_config(writer_->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

namespace {

[[noreturn]] void throwHistoryClosed() {
    throw SQLite::Exception("The history database is closed", SQLITE_MISUSE);
}

}  // namespace

void HistoryDatabase::close() {
    flush();
    std::vector<std::unique_ptr<SQLite::Database>> readers;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        readers.swap(idleReaders_);
    }
    readers.clear();  // before the writer: only the last connection removes the log
    writerQueue_->sync([this] {
        if (!writer_) return;
        if (!inMemory_ && !keepFiles_) {
            try {
                writer_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            } catch (const std::exception& error) {
                // The close below tries once more; the log stays only if that fails too.
                historyLog().error("The history's log could not be written back: {}", error.what());
            }
        }
        writer_.reset();
    });
}

void HistoryDatabase::setRollbackHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    rollbackHandler_ = std::move(handler);
}

void HistoryDatabase::runWrite(const Job& job, bool transaction) {
    if (!writer_) throwHistoryClosed();
    if (!transaction) {
        job(*writer_);
        return;
    }
    writer_->exec("BEGIN IMMEDIATE");
    try {
        job(*writer_);
        writer_->exec("COMMIT");
    } catch (...) {
        rollbackQuietly(*writer_);
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = rollbackHandler_;
        }
        if (handler) handler();
        throw;
    }
}

void HistoryDatabase::enqueueWrite(Job job, Completion completion, bool transaction) {
    auto self = shared_from_this();
    writerQueue_->async([self, job = std::move(job), completion = std::move(completion), transaction] {
        std::exception_ptr error;
        try {
            self->runWrite(job, transaction);
        } catch (...) {
            error = std::current_exception();
        }
        if (completion) completion(error);
    });
}

void HistoryDatabase::waitForWrite(const Job& job, bool transaction) {
    std::exception_ptr error;
    writerQueue_->sync([&] {
        try {
            runWrite(job, transaction);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

void HistoryDatabase::asyncWrite(Job job, Completion completion) {
    enqueueWrite(std::move(job), std::move(completion), true);
}

void HistoryDatabase::syncWrite(const Job& job) { waitForWrite(job, true); }

void HistoryDatabase::asyncWriteWithoutTransaction(Job job, Completion completion) {
    enqueueWrite(std::move(job), std::move(completion), false);
}

void HistoryDatabase::syncWriteWithoutTransaction(const Job& job) { waitForWrite(job, false); }

std::unique_ptr<SQLite::Database> HistoryDatabase::takeReader() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throwHistoryClosed();
        if (!idleReaders_.empty()) {
            auto connection = std::move(idleReaders_.back());
            idleReaders_.pop_back();
            return connection;
        }
    }
    auto connection = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    connection->setBusyTimeout(busyTimeoutMs);
    return connection;
}

void HistoryDatabase::returnReader(std::unique_ptr<SQLite::Database> connection) {
    std::lock_guard lock(mutex_);
    if (!closed_ && static_cast<int>(idleReaders_.size()) < maxReaders_) idleReaders_.push_back(std::move(connection));
}

void HistoryDatabase::runRead(const ReadJob& job, SQLite::Database* connection) {
    connection->exec("BEGIN");
    try {
        job(connection, nullptr);
    } catch (...) {
        rollbackQuietly(*connection);
        throw;
    }
    rollbackQuietly(*connection);  // read-only: nothing to commit
}

void HistoryDatabase::readHere(const ReadJob& job) {
    std::unique_ptr<SQLite::Database> owned;
    SQLite::Database* connection = nullptr;
    try {
        if (inMemory_) {
            if (!writer_) throwHistoryClosed();
            connection = writer_.get();
        } else {
            owned = takeReader();
            connection = owned.get();
        }
        connection->exec("BEGIN");
    } catch (...) {
        job(nullptr, std::current_exception());
        return;
    }
    try {
        job(connection, nullptr);
    } catch (...) {
        // Read jobs report their own errors; nothing may escape the queue.
    }
    rollbackQuietly(*connection);
    if (owned) returnReader(std::move(owned));
}

void HistoryDatabase::asyncRead(ReadJob job) {
    auto self = shared_from_this();
    readerQueue_->async([self, job = std::move(job)] { self->readHere(job); });
}

// On the writer's queue, between the writes before and after it; on a reader
// connection all the same, so that the writer's connection only ever writes.
void HistoryDatabase::asyncReadAfterWrites(ReadJob job) {
    auto self = shared_from_this();
    writerQueue_->async([self, job = std::move(job)] { self->readHere(job); });
}

void HistoryDatabase::syncRead(const Job& job) {
    const ReadJob wrapped = [&job](SQLite::Database* db, std::exception_ptr) { job(*db); };
    if (inMemory_) {
        std::exception_ptr error;
        writerQueue_->sync([&] {
            try {
                if (!writer_) throwHistoryClosed();
                runRead(wrapped, writer_.get());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
        return;
    }
    auto connection = takeReader();
    runRead(wrapped, connection.get());
    returnReader(std::move(connection));
}

void HistoryDatabase::flush() {
    writerQueue_->flush();
    if (readerQueue_ != writerQueue_) readerQueue_->flush();
}

}  // namespace kestovar
