#pragma once
// In session mode no system service keeps an activated extension running from
// one login to the next, as the operating system does for its extensions: the
// application starts the installed build when it does not run. Nothing is
// installed or replaced here; that stays with onboarding, which asks the user.
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/sysext/SystemExtension.h"

namespace kestovar {

enum class InstalledExtensionStart {
    notSessionMode,  // the system runs it (system mode)
    notInstalled,
    alreadyRunning,
    started,
    failed,  // the start failed, or the installed build is not this application's
};

const char* installedExtensionStartName(InstalledExtensionStart outcome);

// Starts the installed extension `identifier` unless it runs; `done` gets the
// outcome on `queue`. A started program is given up to `listenPatience`
// seconds to accept connections on `serviceName`: checked before it listens,
// it would look broken.
void startInstalledExtension(SystemExtensionManager& manager, const std::string& identifier,
                             const std::string& serviceName, std::shared_ptr<DispatchQueue> queue,
                             std::function<void(InstalledExtensionStart)> done, double listenPatience = 5.0);

}  // namespace kestovar
