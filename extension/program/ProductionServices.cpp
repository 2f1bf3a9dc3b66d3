/*
 * Wires the provider's hooks to the real engine and to two process-wide listeners. The engine's
 * encoded updates leave through the shared model-sync channel, and that same channel gets the
 * handler for incoming updates when it is started. An engine is made per call, while the channel
 * and the service are singletons, so a start and a stop act on the same objects.
 */
#include "extension/program/ProductionServices.h"

#include "extension/attribution/ProductionAttributionSources.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "extension/program/SystemMode.h"
#include "extension/service/XPCListener.h"
#include "platform/netext/kernel/CgroupMount.h"

namespace kestovar {

FilterDataProvider::Services productionServices(std::function<void(std::string why)> cannotServe) {
    return {
        .makeEngine =
            [](std::weak_ptr<NEFilterDataProvider> provider) {
                auto engine = FilterEngine::make(std::move(provider), attribution::makeAttributionSources(),
                                                 [](EncodedUpdates updates, bool more) {
                                                     LowLevelXPCListener::shared().send(updates, more);
                                                 });
                engine->setDnsCache(&DnsCache::shared());
                // In system mode the kernel refuses what the rules block outright, before any round trip.
                if (auto policy = systemModeKernelPolicy())
                    engine->modelQueue()->async([engine, policy] {
                        // Queued, so the policy is set on the model queue; the block's copies keep
                        // the engine and the policy alive until it has run. When no cgroup2 mount
                        // is found, the lookups use the usual path.
                        engine->setKernelPolicy(policy, KernelPolicyFeed::Lookups::system(
                                                            cgroup2Mount().value_or("/sys/fs/cgroup")));
                    });
                return engine;
            },
        .startService =
            [cannotServe](const std::shared_ptr<FilterEngine>& engine) {
                XPCListener::shared().start(engine);
                // The outcome of the start is asked for separately, right after it. An empty
                // `cannotServe`, the default, is skipped, since calling an empty std::function
                // throws.
                if (auto why = XPCListener::shared().whyNotListening(); why && cannotServe) cannotServe(*why);
            },
        .stopService = [] { XPCListener::shared().stop(); },
        .startModelSync = [](LowLevelXPCListener::Handler handler) { LowLevelXPCListener::shared().start(std::move(handler)); },
        .stopModelSync = [] { LowLevelXPCListener::shared().stop(); },
    };
}

}  // namespace kestovar
