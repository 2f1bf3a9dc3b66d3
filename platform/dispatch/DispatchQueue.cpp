#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <set>
#include <thread>
#include <vector>

namespace kestovar {

namespace {

// The queues whose work the calling thread runs or waits for through sync():
// a work item of B that A's item waits for in B.sync() runs with the chain B -> A.
struct QueueChain {
    const DispatchQueue* queue;
    const QueueChain* outer;
};

thread_local DispatchQueue* currentQueue = nullptr;
thread_local const QueueChain* currentChain = nullptr;

bool chainHolds(const QueueChain* chain, const DispatchQueue* queue) {
    for (; chain; chain = chain->outer)
        if (chain->queue == queue) return true;
    return false;
}

// Runs one work item as part of `queue` (nullptr once the queue object is gone).
void runAs(DispatchQueue* queue, const QueueChain* outer, const DispatchQueue::Work& work) {
    struct Restore {
        DispatchQueue* queue = currentQueue;
        const QueueChain* chain = currentChain;
        ~Restore() {
            currentQueue = queue;
            currentChain = chain;
        }
    } restore;
    QueueChain link{queue, outer};
    currentQueue = queue;
    currentChain = queue ? &link : outer;
    work();
}

// An exception escaping an asynchronous work item has nowhere to go: fail loudly.
void runTopLevel(DispatchQueue* queue, const DispatchQueue::Work& work) {
    try {
        runAs(queue, nullptr, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Uncaught exception in a work item of queue %s: %s\n",
                     queue ? queue->label().c_str() : "(gone)", e.what());
        std::terminate();
    }
}

// The pending and running work of one queue. Shared with its threads, so that a
// queue destroyed from its own thread leaves them a valid state to finish with.
struct WorkState {
    struct Item {
        std::uint64_t seq;
        DispatchQueue::Work work;
    };
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable progress;
    std::deque<Item> pending;
    std::multiset<std::uint64_t> running;
    std::uint64_t nextSeq = 1;
    bool stopping = false;
    DispatchQueue* owner = nullptr;

    // Under mutex.
    bool doneThrough(std::uint64_t seq) const {
        return (pending.empty() || pending.front().seq > seq) && (running.empty() || *running.begin() > seq);
    }
    void push(DispatchQueue::Work work) {
        std::lock_guard lock(mutex);
        pending.push_back(Item{nextSeq++, std::move(work)});
    }
    // Under mutex (held by `lock`): runs the front item with the lock released.
    void runFront(std::unique_lock<std::mutex>& lock) {
        Item item = std::move(pending.front());
        pending.pop_front();
        running.insert(item.seq);
        DispatchQueue* queue = owner;
        lock.unlock();
        runTopLevel(queue, item.work);
        item.work = nullptr;  // captured state (maybe the queue itself) goes away outside the lock
        lock.lock();
        running.erase(running.find(item.seq));
        progress.notify_all();
    }
};

void nameThread(std::thread& thread, const std::string& label) {
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(thread.native_handle(), name.c_str());
}

// A queue with threads of its own: serial with one thread, concurrent with more.
class ThreadedQueue final : public DispatchQueue {
public:
    ThreadedQueue(std::string label, int threads)
        : DispatchQueue(std::move(label), false), state_(std::make_shared<WorkState>()) {
        state_->owner = this;
        for (int i = 0; i < std::max(threads, 1); ++i) {
            threads_.emplace_back([state = state_] { workerLoop(*state); });
            nameThread(threads_.back(), this->label());
        }
    }

    ~ThreadedQueue() override {
        const auto self = std::this_thread::get_id();
        bool ownThread = false;
        for (auto& t : threads_) ownThread = ownThread || t.get_id() == self;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            if (ownThread) state_->owner = nullptr;  // the rest runs after this object is gone
        }
        state_->workAvailable.notify_all();
        for (auto& t : threads_) {
            if (t.get_id() == self) {
                t.detach();  // finishes the pending work, then ends
            } else {
                t.join();
            }
        }
    }

    void flushQueued() {
        std::unique_lock lock(state_->mutex);
        const std::uint64_t target = state_->nextSeq - 1;
        state_->progress.wait(lock, [&] { return state_->doneThrough(target); });
    }

protected:
    void enqueue(Work work) override {
        state_->push(std::move(work));
        state_->workAvailable.notify_one();
    }

private:
    static void workerLoop(WorkState& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.workAvailable.wait(lock, [&] { return !state.pending.empty() || state.stopping; });
            if (state.pending.empty()) return;
            state.runFront(lock);
        }
    }

    std::shared_ptr<WorkState> state_;
    std::vector<std::thread> threads_;
};

bool isProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// The main queue: no thread; the host loop drains it.
class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("kestovar.main", true) { state_.owner = this; }

    size_t drainQueued() {
        std::unique_lock lock(state_.mutex);
        hostThread_ = std::this_thread::get_id();
        size_t count = state_.pending.size();
        size_t ran = 0;
        while (ran < count && !state_.pending.empty()) {
            state_.runFront(lock);
            ++ran;
        }
        return ran;
    }

    // Runs queued work on the calling thread until item `seq` has run.
    void pumpThrough(std::uint64_t seq) {
        std::unique_lock lock(state_.mutex);
        while (!state_.doneThrough(seq)) {
            if (!state_.pending.empty() && state_.pending.front().seq <= seq) {
                state_.runFront(lock);
            } else {
                state_.progress.wait(lock);  // an outer drain on this thread cannot be running here
            }
        }
    }

    bool isHostThread() const {
        std::lock_guard lock(state_.mutex);
        if (hostThread_ == std::thread::id{}) return isProcessMainThread();
        return hostThread_ == std::this_thread::get_id();
    }

    std::uint64_t lastSeq() {
        std::lock_guard lock(state_.mutex);
        return state_.nextSeq - 1;
    }

    void waitDone(std::uint64_t seq) {
        std::unique_lock lock(state_.mutex);
        state_.progress.wait(lock, [&] { return state_.doneThrough(seq); });
    }

    void setWake(std::function<void()> wake) {
        std::lock_guard lock(state_.mutex);
        wake_ = std::move(wake);
    }

    // RunLoop support.
    void requestStop() {
        {
            std::lock_guard lock(state_.mutex);
            stopRequested_ = true;
        }
        state_.workAvailable.notify_all();
    }
    bool takeStop() {
        std::lock_guard lock(state_.mutex);
        bool stop = stopRequested_;
        stopRequested_ = false;
        return stop;
    }
    template <typename Until>
    void waitForWork(Until until) {
        std::unique_lock lock(state_.mutex);
        state_.workAvailable.wait_until(lock, until, [&] { return !state_.pending.empty() || stopRequested_; });
    }

protected:
    void enqueue(Work work) override {
        std::function<void()> wake;
        {
            std::lock_guard lock(state_.mutex);
            state_.pending.push_back(WorkState::Item{state_.nextSeq++, std::move(work)});
            wake = wake_;
        }
        state_.workAvailable.notify_all();
        state_.progress.notify_all();
        if (wake) wake();
    }

private:
    mutable WorkState state_;
    std::function<void()> wake_;
    std::thread::id hostThread_;
    bool stopRequested_ = false;
};

MainQueue& mainQueueImpl() { return static_cast<MainQueue&>(*DispatchQueue::main()); }

struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
};

}  // namespace

DispatchQueue::DispatchQueue(std::string label, bool isMain) : label_(std::move(label)), isMain_(isMain) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, int threads) {
    return std::make_shared<ThreadedQueue>(std::move(label), threads);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: work may be posted to it during static destruction.
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(make("kestovar.global", 4));
    return *queue;
}

std::shared_ptr<Clock> DispatchQueue::clock() const {
    std::lock_guard lock(clockMutex_);
    return clock_ ? clock_ : Clock::current();
}

void DispatchQueue::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
}

void DispatchQueue::async(Work work) { enqueue(std::move(work)); }

void DispatchQueue::sync(const Work& work) {
    if (currentQueue == this || chainHolds(currentChain, this)) {
        throw DispatchReentryError("sync() called from a work item of queue " + label_ +
                                   " (or of one waiting for it) would deadlock");
    }
    auto waiter = std::make_shared<SyncWaiter>();
    const QueueChain* callerChain = currentChain;  // stays valid: the caller waits below
    enqueue([this, &work, waiter, callerChain] {
        try {
            runAs(this, callerChain, work);
        } catch (...) {
            waiter->error = std::current_exception();
        }
        {
            std::lock_guard lock(waiter->mutex);
            waiter->done = true;
        }
        waiter->cv.notify_all();
    });
    if (isMain_ && mainQueueImpl().isHostThread()) {
        // Nobody else drains the main queue while its host thread waits here.
        mainQueueImpl().pumpThrough(mainQueueImpl().lastSeq());
    }
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
    if (waiter->error) std::rethrow_exception(waiter->error);
}

void DispatchQueue::asyncAfter(double seconds, Work work, std::shared_ptr<Clock> clock) {
    if (!clock) clock = this->clock();
    asyncAfter(clock->after(seconds), std::move(work), clock);
}

void DispatchQueue::asyncAfter(Deadline deadline, Work work, std::shared_ptr<Clock> clock) {
    if (!clock) clock = this->clock();
    if (clock->isDue(deadline)) {
        async(std::move(work));
        return;
    }
    // Like the platform, a pending delayed item keeps its queue alive.
    clock->schedule(deadline, [queue = shared_from_this(), work = std::move(work)]() mutable {
        queue->async(std::move(work));
    });
}

bool DispatchQueue::isCurrent() const { return currentQueue == this; }

DispatchQueue* DispatchQueue::current() { return currentQueue; }

void DispatchQueue::runItem(const Work& work) { runTopLevel(this, work); }

void DispatchQueue::flush() {
    if (currentQueue == this || chainHolds(currentChain, this)) {
        throw DispatchReentryError("flush() called from a work item of queue " + label_);
    }
    if (!isMain_) {
        if (auto* threaded = dynamic_cast<ThreadedQueue*>(this)) {
            threaded->flushQueued();
        } else {
            sync([] {});
        }
        return;
    }
    auto& main = mainQueueImpl();
    if (main.isHostThread()) {
        main.pumpThrough(main.lastSeq());
    } else {
        main.waitDone(main.lastSeq());
    }
}

size_t DispatchQueue::drain() {
    if (!isMain_) throw std::logic_error("drain() is for the main queue only; " + label_ + " has threads");
    return mainQueueImpl().drainQueued();
}

void DispatchQueue::setWakeHandler(std::function<void()> wake) {
    if (!isMain_) throw std::logic_error("setWakeHandler() is for the main queue only");
    mainQueueImpl().setWake(std::move(wake));
}

// ---------------------------------------------------------------------------

void RunLoop::run() {
    auto& main = mainQueueImpl();
    for (;;) {
        main.drainQueued();
        if (main.takeStop()) return;
        main.waitForWork(std::chrono::steady_clock::time_point::max());
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    auto& main = mainQueueImpl();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    // The predicate may turn true through other threads without main-queue work: look again now and then.
    constexpr auto recheck = std::chrono::milliseconds(5);
    for (;;) {
        main.drainQueued();
        if (predicate()) return true;
        if (main.takeStop()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        main.waitForWork(std::min(deadline, now + recheck));
    }
}

void RunLoop::stop() { mainQueueImpl().requestStop(); }

}  // namespace kestovar
