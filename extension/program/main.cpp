// local.kestovar.Kestovar.FilterExtension: the content-filter program. It
// serves as the system extension: the platform layer makes its filter data
// provider, and the main run loop turns until the filter is stopped.
#include <fmt/format.h>

#include "extension/model/ExtensionModelTypes.h"
#include "extension/program/ProductionServices.h"
#include "extension/provider/FilterDataProvider.h"
#include "extension/provider/RunLoopTermination.h"
#include "messaging/process/PidUtils.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterProviderHost.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "shared/util/BootTime.h"

namespace {

std::string infoText(const kestovar::Bundle& bundle, const char* key) {
    auto value = bundle.objectForInfoDictionaryKey(key);
    return value && value->stringValue() ? *value->stringValue() : std::string();
}

}  // namespace

int main() {
    using namespace kestovar;
    BootTime::startSleepWatcher();
    xpc::raiseFileDescriptorLimit();

    const Bundle& bundle = Bundle::main();
    const auto identifier = bundle.bundleIdentifier();
    if (identifier) Log::setDefaultSubsystem(*identifier);
    plainLog(fmt::format("Starting Kestovar Network Extension {} {} build {}", identifier.value_or("Missing id"),
                         infoText(bundle, "CFBundleShortVersionString"), bundle.buildNumber()));

    initializeProcessInformation();
    installExtensionModelFactory();

    plainLog("Starting NEProvider SystemExtensionMode");
    NEProvider::registerFilterDataProvider([] { return FilterDataProvider::make(productionServices()); });
    if (!NEProvider::startSystemExtensionMode()) return 1;  // the platform layer logged why

    plainLog("Starting run loop");
    while (RunLoopTermination::shared().running()) RunLoop::run();
    plainLog("Run loop exited");
    return 0;
}
