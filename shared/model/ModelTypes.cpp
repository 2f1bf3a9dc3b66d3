/*
 * Holds the process-wide model factory in one atomic shared pointer, which install replaces and
 * decoding reads.
 */
#include "shared/model/ModelTypes.h"

#include <atomic>

namespace kestovar {
namespace {

// A function-local static exists from its first use, whatever the order of static initialization.
std::atomic<std::shared_ptr<const ModelFactory>>& current() {
    static std::atomic<std::shared_ptr<const ModelFactory>> factory;
    return factory;
}

}  // namespace

std::shared_ptr<const ModelFactory> ModelFactory::installed() {
    return current().load();
}

std::shared_ptr<const ModelFactory> ModelFactory::installedFor(const Decoder& decoder) {
    // Loaded once, so the pointer tested is the one returned, even if install runs meanwhile.
    auto factory = installed();
    if (!factory) {
        throw DecodingError::dataCorrupted(
            {decoder.codingPath(),
             "No model factory installed: the program installs its node classes before it decodes model "
             "messages"});
    }
    return factory;
}

void ModelFactory::install(std::shared_ptr<const ModelFactory> factory) {
    current().store(std::move(factory));
}

}  // namespace kestovar
