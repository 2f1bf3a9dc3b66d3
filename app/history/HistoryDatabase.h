#pragma once
// The history's SQLite connections: one writer that runs every write, one at
// a time, on its serial queue, and reader connections that read beside it in
// write-ahead-log mode. An in-memory database has one connection and one
// serial queue for both. No connection is ever used by two threads at once,
// so they are opened without SQLite's per-call locking.
#include <SQLiteCpp/Database.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

class HistoryDatabase : public std::enable_shared_from_this<HistoryDatabase> {
public:
    using Job = std::function<void(SQLite::Database&)>;
    using Completion = std::function<void(std::exception_ptr)>;
    // A read job receives the connection, or nullptr with the error that kept the read from starting.
    using ReadJob = std::function<void(SQLite::Database*, std::exception_ptr)>;

    // Opens (creating when missing) the file, checks its pages, and sets WAL
    // mode with synchronous NORMAL and foreign keys enforced. Throws
    // SQLite::Exception when the file cannot be opened as a database or the
    // check finds damage (SQLITE_CORRUPT); the file is then left as it was.
    static std::shared_ptr<HistoryDatabase> openFile(const std::string& path, const std::string& label,
                                                     int maxReaders = 4);
    // A private in-memory database on one connection.
    static std::shared_ptr<HistoryDatabase> openInMemory(const std::string& label);

    ~HistoryDatabase();

    bool inMemory() const { return inMemory_; }
    const std::string& path() const { return path_; }

    // One write transaction on the writer queue: committed when the job
    // returns, rolled back when it throws. The completion runs on the writer
    // queue after it with the error, or nullptr.
    void asyncWrite(Job job, Completion completion);
    // The same, waiting for it; rethrows the job's error.
    void syncWrite(const Job& job);
    // A write outside any transaction (VACUUM, pragmas, migrations that manage their own).
    void asyncWriteWithoutTransaction(Job job, Completion completion);
    void syncWriteWithoutTransaction(const Job& job);

    // A read-only transaction on a reader connection (the in-memory database's
    // queue), seeing the last committed state.
    void asyncRead(ReadJob job);
    // The same in the writer's order: it sees every write queued before it and
    // none queued after it, and runs after the completions of the writes before it.
    void asyncReadAfterWrites(ReadJob job);
    // A read on the calling thread (waiting for the in-memory database's queue); rethrows.
    void syncRead(const Job& job);

    // The writer's closing leaves the -wal file alone (for a file that is to be set aside as it is).
    void keepFilesOnClose();

    // Called on the writer queue after any write transaction rolled back.
    void setRollbackHandler(std::function<void()> handler);

    // Waits until the writes and reads queued so far have run (tests, teardown).
    void flush();

    // Ends the database for good once the work queued so far has run: the readers close, then the
    // writer with the log written back into the file, so that no -wal or -shm file stays beside it
    // (SQLite removes them as its last connection closes). Later work fails. What a process does
    // before it ends.
    void close();

    std::shared_ptr<DispatchQueue> writerQueue() const { return writerQueue_; }

private:
    HistoryDatabase(bool inMemory, std::string path, std::string label, int maxReaders);
    void runWrite(const Job& job, bool transaction);
    void enqueueWrite(Job job, Completion completion, bool transaction);
    void waitForWrite(const Job& job, bool transaction);
    std::unique_ptr<SQLite::Database> takeReader();
    void returnReader(std::unique_ptr<SQLite::Database> connection);
    void runRead(const ReadJob& job, SQLite::Database* connection);
    // One read job on a connection of its own (the in-memory database's one), on the calling queue.
    void readHere(const ReadJob& job);

    bool inMemory_;
    std::string path_;
    std::string label_;
    int maxReaders_;
    std::unique_ptr<SQLite::Database> writer_;
    std::shared_ptr<DispatchQueue> writerQueue_;
    std::shared_ptr<DispatchQueue> readerQueue_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SQLite::Database>> idleReaders_;
    bool closed_ = false;     // under mutex_
    std::atomic<bool> keepFiles_{false};  // the writer's close leaves the log as it is
    std::function<void()> rollbackHandler_;
};

// The file's pages and indexes are sound ("PRAGMA quick_check"); throws SQLITE_CORRUPT with what it found.
void checkIntegrity(SQLite::Database& db);

// Pragmas every read-write connection of the history gets, outside any transaction.
void configureWriterConnection(SQLite::Database& db, bool inMemory);

}  // namespace kestovar
