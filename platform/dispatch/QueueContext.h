#pragma once
// What the calling thread runs on behalf of queues: the work item's queue, the
// queues it waits for through sync() (to refuse a sync that would wait for
// itself), and the queue states it holds (to tell a queue released from its own
// work from one released elsewhere).
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::dispatch {

// A work item of `queue` that runs inside `outer`: a block run by B.sync()
// from A's item runs with the chain B -> A.
struct QueueChain {
    const DispatchQueue* queue;
    const QueueChain* outer;
};

DispatchQueue* currentQueue();
const QueueChain* currentChain();
bool chainHolds(const QueueChain* chain, const DispatchQueue* queue);

// Runs one work item as part of `queue` (nullptr once the queue object is gone).
void runAs(DispatchQueue* queue, const QueueChain* outer, const DispatchQueue::Work& work);
// An exception escaping an asynchronous work item has nowhere to go: fails loudly.
void runTopLevel(DispatchQueue* queue, const QueueChain* outer, const DispatchQueue::Work& work);

// Marks the queue state `core` as held by the calling thread for the scope.
class HoldingScope {
public:
    explicit HoldingScope(const void* core);
    ~HoldingScope();
    HoldingScope(const HoldingScope&) = delete;
    HoldingScope& operator=(const HoldingScope&) = delete;

    static bool holds(const void* core);
    // The first scope of the calling thread that holds `core`, or nullptr.
    static HoldingScope* outermost(const void* core);
    // Keeps `state` alive until this scope ends (a queue destroyed by the work it runs).
    void keep(std::shared_ptr<void> state) { kept_ = std::move(state); }

private:
    const void* core_;
    HoldingScope* outer_;
    std::shared_ptr<void> kept_;  // goes after the scope has left the thread's list
};

[[noreturn]] void throwReentry(const char* operation, const std::string& label);

}  // namespace kestovar::dispatch
