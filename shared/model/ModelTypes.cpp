#include "shared/model/ModelTypes.h"

#include <atomic>

namespace kestovar {
namespace {

std::atomic<std::shared_ptr<const ModelFactory>>& current() {
    static std::atomic<std::shared_ptr<const ModelFactory>> factory{
        ModelFactoryFor<SharedModelTypes>::shared()};
    return factory;
}

}  // namespace

std::shared_ptr<const ModelFactory> ModelFactory::installed() {
    return current().load();
}

void ModelFactory::install(std::shared_ptr<const ModelFactory> factory) {
    current().store(factory ? std::move(factory) : ModelFactoryFor<SharedModelTypes>::shared());
}

}  // namespace kestovar
