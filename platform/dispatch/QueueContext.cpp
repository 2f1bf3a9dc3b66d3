/*
 * Keeps a per-thread record of the running queue, the chain of queues waiting on it and the queue
 * states held. runAs() sets the first two for the length of one item, and sync() and flush()
 * search the chain before they block. The held states form a linked list of scopes, newest first.
 */
#include "platform/dispatch/QueueContext.h"

#include <cstdio>
#include <exception>

namespace kestovar::dispatch {

namespace {

thread_local DispatchQueue* runningQueue = nullptr;
thread_local const QueueChain* runningChain = nullptr;
thread_local HoldingScope* heldCores = nullptr;

}  // namespace

DispatchQueue* currentQueue() { return runningQueue; }

const QueueChain* currentChain() { return runningChain; }

bool chainHolds(const QueueChain* chain, const DispatchQueue* queue) {
    for (; chain; chain = chain->outer)
        if (chain->queue == queue) return true;
    return false;
}

void runAs(DispatchQueue* queue, const QueueChain* outer, const DispatchQueue::Work& work) {
    struct Restore {
        // Put back by a destructor, so a nested item returns the thread to its outer queue even
        // when work() throws.
        DispatchQueue* queue = runningQueue;
        const QueueChain* chain = runningChain;
        ~Restore() {
            runningQueue = queue;
            runningChain = chain;
        }
    } restore;
    // Lives in this stack frame: a pointer to it is good only while work() runs.
    QueueChain link{queue, outer};
    runningQueue = queue;
    runningChain = queue ? &link : outer;
    work();
}

void runTopLevel(DispatchQueue* queue, const QueueChain* outer, const DispatchQueue::Work& work) {
    try {
        runAs(queue, outer, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Uncaught exception in a work item of queue %s: %s\n",
                     queue ? queue->label().c_str() : "(gone)", e.what());
        std::terminate();
    }
}

HoldingScope::HoldingScope(const void* core) : core_(core), outer_(heldCores) { heldCores = this; }

HoldingScope::~HoldingScope() { heldCores = outer_; }

bool HoldingScope::holds(const void* core) {
    for (const HoldingScope* scope = heldCores; scope; scope = scope->outer_)
        if (scope->core_ == core) return true;
    return false;
}

HoldingScope* HoldingScope::outermost(const void* core) {
    HoldingScope* found = nullptr;
    // The list runs from the innermost scope outwards, so the last match is the outermost one;
    // stopping at the first would give the innermost.
    for (HoldingScope* scope = heldCores; scope; scope = scope->outer_)
        if (scope->core_ == core) found = scope;
    return found;
}

void throwReentry(const char* operation, const std::string& label) {
    throw DispatchReentryError(std::string(operation) + " called from a work item of queue " + label +
                               " (or of one waiting for it) would deadlock");
}

}  // namespace kestovar::dispatch
