#pragma once
// Labelled dispatch queues. A serial queue runs its work items one at a time,
// in order; it owns no thread: a bounded pool of workers shared by every queue
// runs it while it has work. The main queue is the host loop's thread (RunLoop
// here, Qt's event loop in the application), which drains it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/dispatch/Clock.h"

namespace kestovar {

// Thrown by sync() and flush() when called from the queue they target, or from
// a queue that this queue is waiting for through sync() (A -> B -> A), which
// would deadlock.
class DispatchReentryError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Work = std::function<void()>;

    // A serial queue (threads == 1) or a concurrent one running up to that many items at once.
    static std::shared_ptr<DispatchQueue> make(std::string label, int threads = 1);
    static std::shared_ptr<DispatchQueue> main();
    // The default background queue (concurrent).
    static std::shared_ptr<DispatchQueue> global();

    // Runs the work still queued first. Released by its own work (a work item
    // held the last reference), the rest runs after this object is gone.
    virtual ~DispatchQueue();
    const std::string& label() const { return label_; }
    bool isMain() const { return isMain_; }

    void async(Work work);
    // Runs work at once on the calling thread, as an item of this queue, when the
    // queue is idle (a serial queue that no thread holds and nothing waits in);
    // otherwise queues it as async() does. Returns true when it ran here. For a
    // thread that would otherwise hand the work to a worker and wait for nothing.
    bool runHereIfIdle(Work work);
    // Runs work as the queue once the work queued before it has run, and waits
    // for it; an exception it throws reaches the caller. A serial or concurrent
    // queue runs it on the calling thread. Throws DispatchReentryError when called
    // from a work item of this same queue (or of one it waits for), and for the
    // main queue from the host loop's thread, which is the only one draining it.
    void sync(const Work& work);
    template <typename F>
    auto syncResult(F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f));
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }
    // Runs work after `seconds` on the monotonic clock of `clock` (the queue's
    // clock by default). A deadline already reached queues the work at once;
    // a pending delayed item keeps the queue alive.
    void asyncAfter(double seconds, Work work, std::shared_ptr<Clock> clock = nullptr);
    void asyncAfter(Deadline deadline, Work work, std::shared_ptr<Clock> clock = nullptr);

    // The clock of asyncAfter() and of timers and operators scheduled on this
    // queue: the one set with setClock(), else the process clock at the time of use.
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);
    // clock()->now(), without taking a reference to the clock (every flow event reads it).
    Date now() const;

    // True while the calling thread runs a work item of this queue; for the main
    // queue, anywhere on the host loop's thread.
    bool isCurrent() const;
    // The queue whose work item the calling thread runs, or nullptr (also on the
    // host thread between main-queue items).
    static DispatchQueue* current();

    // Waits until every work item queued before this call has run (tests). On the
    // main queue's host thread, outside any work item, it drains instead of waiting.
    void flush();

    // Main queue only: runs the work queued so far on the calling thread, which
    // becomes the host loop's thread; returns how many items ran.
    size_t drain();
    // Main queue only: called from any thread when work arrives, with no lock
    // held, so that a host loop can wake up and drain(). The thread installing it
    // becomes the host loop's thread. Pass nullptr to remove.
    void setWakeHandler(std::function<void()> wake);

protected:
    DispatchQueue(std::string label, bool isMain);
    virtual void enqueue(Work work) = 0;
    // sync() and flush() once re-entry has been ruled out.
    virtual void runSync(const Work& work) = 0;
    virtual void waitForQueued() = 0;
    // Runs work on the calling thread when the queue is idle; false (work untouched) when not.
    virtual bool tryRunHere(Work& work);

private:
    std::string label_;
    bool isMain_;
    mutable std::mutex clockMutex_;
    std::shared_ptr<Clock> clock_;
    // Whether clock_ is set, written with it under the mutex.
    std::atomic<bool> hasClock_{false};
};

// The host loop of programs without a GUI toolkit: pumps the main queue on the
// calling thread until stop() is called (from any thread).
class RunLoop {
public:
    static void run();
    // Runs until `predicate` is true or `timeoutSeconds` of real time passed; returns the predicate's value.
    static bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);
    static void stop();
};

}  // namespace kestovar
