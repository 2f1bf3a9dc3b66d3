#pragma once
// Runs code on a thread with a small stack, as the programs' worker threads may
// have: what recurses per byte of its input overflows it and crashes the test.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

namespace kestovar::testing {

inline void runOnStackOf(std::size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, stackBytes);
    auto task = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                (*static_cast<std::function<void()>*>(argument))();
                return nullptr;
            },
            task.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    pthread_join(thread, nullptr);
}

}  // namespace kestovar::testing
