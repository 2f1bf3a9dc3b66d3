#pragma once
// A small lock object over a plain or a recursive mutex. It meets the standard
// Lockable requirements (lock, unlock, try_lock), so std::lock_guard works too.
#include <memory>
#include <mutex>
#include <utility>

namespace kestovar {

// What a lock can do; the two mutex kinds both answer tryLock().
class Locking {
public:
    virtual ~Locking() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual bool tryLock() = 0;
};

class Lock {
public:
    explicit Lock(bool recursive = false);

    void lock() { locking_->lock(); }
    void unlock() { locking_->unlock(); }
    // True when the lock was taken.
    bool tryLock() { return locking_->tryLock(); }
    bool try_lock() { return tryLock(); }

    // Locks, runs body, unlocks (also when body throws) and returns body's result.
    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(*this);
        return std::forward<Body>(body)();
    }

    Locking& locking() { return *locking_; }
    bool isRecursive() const { return recursive_; }

private:
    std::unique_ptr<Locking> locking_;
    bool recursive_;
};

}  // namespace kestovar
