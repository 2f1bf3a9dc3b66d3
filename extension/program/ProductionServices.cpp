#include "extension/program/ProductionServices.h"

#include "extension/modelsync/LowLevelXPCListener.h"

namespace kestovar {

FilterDataProvider::Services productionServices() {
    return {
        .makeEngine =
            [](std::weak_ptr<NEFilterDataProvider> provider) {
                return FilterEngine::make(std::move(provider), AttributionSources{}, [](std::vector<EncodedUpdate> updates) {
                    LowLevelXPCListener::shared().send(updates);
                });
            },
        .startService = [](const std::shared_ptr<FilterEngine>&) {},
        .stopService = [] {},
        .startModelSync = [](LowLevelXPCListener::Handler handler) { LowLevelXPCListener::shared().start(std::move(handler)); },
        .stopModelSync = [] { LowLevelXPCListener::shared().stop(); },
    };
}

}  // namespace kestovar
