#pragma once
// Change streams: include this one header.
//
//   PassthroughSubject<T, E = Never>   send(value), send(Completion<E>), subscriptionCount()
//   CurrentValueSubject<T, E = Never>  the same plus value(); new subscribers get the current value first
//   Published<T>                       get(), set(v) / operator=, publisher(): current value, then every set
//   AnyPublisher<T, E>                 what every operator returns; subjects are AnyPublishers
//     .sink(onValue[, onCompletion]) -> Cancellable (cancels when destroyed; store it)
//     .map(f) .filter(p) .removeDuplicates([eq])
//     .receiveOn(queue) .debounce(s, queue) .delay(s, queue) .timeout(s, queue[, makeError])
//     .combineLatest(others...) / combineLatest(a, b, ...) -> tuples
//   Subscriber<T, E> / Subscription / Demand for subscribers of your own.
//
// Timed operators use the queue's clock (DispatchQueue::clock(): the process
// clock unless set), so tests drive them with ScopedManualClock.
#include "platform/reactive/Publisher.h"
#include "platform/reactive/Published.h"
#include "platform/reactive/Subjects.h"
