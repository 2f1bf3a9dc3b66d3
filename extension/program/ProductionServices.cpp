#include "extension/program/ProductionServices.h"

#include "extension/attribution/ProductionAttributionSources.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "extension/program/ModelSyncBatches.h"
#include "extension/program/SystemMode.h"
#include "extension/service/XPCListener.h"
#include "platform/netext/kernel/CgroupMount.h"

namespace kestovar {
namespace {

// How long the changes of a busy moment gather before they go to the application.
constexpr double kModelSyncInterval = 0.1;

}  // namespace

FilterDataProvider::Services productionServices() {
    return {
        .makeEngine =
            [](std::weak_ptr<NEFilterDataProvider> provider) {
                auto batches = ModelSyncBatches::make(
                    [](const EncodedUpdates& updates) { LowLevelXPCListener::shared().send(updates); }, kModelSyncInterval);
                auto engine = FilterEngine::make(std::move(provider), attribution::makeAttributionSources(),
                                                 [batches](EncodedUpdates updates) { batches->add(std::move(updates)); });
                batches->setQueue(engine->modelQueue());
                engine->setDnsCache(&DnsCache::shared());
                // In system mode the kernel refuses what the rules block outright, before any round trip.
                if (auto policy = systemModeKernelPolicy())
                    engine->modelQueue()->async([engine, policy] {
                        engine->setKernelPolicy(policy, KernelPolicyFeed::Lookups::system(
                                                            cgroup2Mount().value_or("/sys/fs/cgroup")));
                    });
                return engine;
            },
        .startService = [](const std::shared_ptr<FilterEngine>& engine) { XPCListener::shared().start(engine); },
        .stopService = [] { XPCListener::shared().stop(); },
        .startModelSync = [](LowLevelXPCListener::Handler handler) { LowLevelXPCListener::shared().start(std::move(handler)); },
        .stopModelSync = [] { LowLevelXPCListener::shared().stop(); },
    };
}

}  // namespace kestovar
