/*
 * Picks the mutex behind a Lock once, at construction, and hides its type behind Locking.
 */
#include "shared/timing/Lock.h"

namespace kestovar {

namespace {

template <typename Mutex>
class MutexLocking final : public Locking {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    bool tryLock() override { return mutex_.try_lock(); }

private:
    Mutex mutex_;
};

}  // namespace

// Only with recursive true may the thread holding the lock take it again, as nested withLock calls
// do.
Lock::Lock(bool recursive)
    : locking_(recursive ? std::unique_ptr<Locking>(std::make_unique<MutexLocking<std::recursive_mutex>>())
                         : std::unique_ptr<Locking>(std::make_unique<MutexLocking<std::mutex>>())),
      recursive_(recursive) {}

}  // namespace kestovar
