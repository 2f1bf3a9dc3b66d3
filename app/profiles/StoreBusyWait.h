#pragma once
// How a connection of the configuration store waits for another connection's
// (or another process's) lock. SQLite's own busy timeout sleeps for the whole
// time whoever waits on the store; this wait ends early in two cases:
//  - the main queue waits on the store (performAndWait from it, close): the
//    user interface never stalls behind a lock, the call reports the store busy;
//  - the store is closing: a quit ends at once whatever holds the lock.
// Otherwise it waits up to the store's busy timeout, in short steps.
#include <atomic>
#include <chrono>

namespace SQLite {
class Database;
}

namespace kestovar {

class StoreBusyWait {
public:
    explicit StoreBusyWait(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    StoreBusyWait(const StoreBusyWait&) = delete;
    StoreBusyWait& operator=(const StoreBusyWait&) = delete;

    // Makes `db` wait through this object; it must outlive the connection.
    void install(SQLite::Database& db);

    // While one of these lives, the main queue waits on the store.
    class MainQueueWaits {
    public:
        explicit MainQueueWaits(StoreBusyWait& wait) : wait_(wait) { wait_.mainQueueWaiters_.fetch_add(1); }
        ~MainQueueWaits() { wait_.mainQueueWaiters_.fetch_sub(1); }
        MainQueueWaits(const MainQueueWaits&) = delete;
        MainQueueWaits& operator=(const MainQueueWaits&) = delete;

    private:
        StoreBusyWait& wait_;
    };

    // From now on every wait ends at once.
    void closing() { closing_.store(true); }

    // Whether a wait that already took `waited` goes on.
    bool keepsWaiting(std::chrono::milliseconds waited) const;

    static constexpr std::chrono::milliseconds step{10};

private:
    const std::chrono::milliseconds timeout_;
    std::atomic<int> mainQueueWaiters_{0};
    std::atomic<bool> closing_{false};
};

}  // namespace kestovar
