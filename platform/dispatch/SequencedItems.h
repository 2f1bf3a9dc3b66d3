#pragma once
// Work items numbered in the order they were queued, and which of them run:
// tells when every item up to a number has run (flush) for queues whose items
// may run on several threads or be drained by a host loop.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/QueueContext.h"

namespace kestovar::dispatch {

// All members are guarded by the owner's mutex.
struct SequencedItems {
    struct Item {
        std::uint64_t seq;
        DispatchQueue::Work work;
    };

    void push(DispatchQueue::Work work) { pending.push_back(Item{nextSeq++, std::move(work)}); }
    std::uint64_t lastQueued() const { return nextSeq - 1; }
    bool frontWithin(std::uint64_t seq) const { return !pending.empty() && pending.front().seq <= seq; }
    bool doneThrough(std::uint64_t seq) const {
        return !frontWithin(seq) && (running.empty() || *running.begin() > seq);
    }

    // Runs the front item as `queue` with the owner's lock (held by `lock`) released.
    void runFront(std::unique_lock<std::mutex>& lock, DispatchQueue* queue, const QueueChain* outer) {
        Item item = std::move(pending.front());
        pending.pop_front();
        running.insert(item.seq);
        lock.unlock();
        runTopLevel(queue, outer, item.work);
        item.work = nullptr;  // captured state (maybe the queue itself) goes away outside the lock
        lock.lock();
        running.erase(running.find(item.seq));
        progress.notify_all();
    }

    std::deque<Item> pending;
    std::multiset<std::uint64_t> running;
    std::uint64_t nextSeq = 1;
    std::condition_variable progress;
};

}  // namespace kestovar::dispatch
