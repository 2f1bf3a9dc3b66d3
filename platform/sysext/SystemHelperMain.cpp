// KestovarSystemHelper: the part of a system-mode extension request that needs
// root. pkexec runs it once an administrator approved:
//   KestovarSystemHelper activate|deactivate <extension identifier>
// It works only on the extensions of the application bundle it belongs to
// (found from its own path), never on a path given to it, and exits with 0 or
// the error code of what failed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/core/AtomicFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/sysext/SystemExtension.h"

namespace {

using namespace kestovar;

// The unprivileged side asked about a replacement already; here the request only ends.
class Outcome final : public SystemExtensionRequestDelegate {
  public:
    SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest&, const SystemExtensionProperties&,
                                                                 const SystemExtensionProperties&) override {
        return SystemExtensionReplacementAction::replace;
    }
    void requestNeedsUserApproval(SystemExtensionRequest&) override {}
    void requestDidFinish(SystemExtensionRequest&, SystemExtensionRequestResult) override { done.set_value(0); }
    void requestDidFail(SystemExtensionRequest&, const SystemExtensionError& error) override {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        done.set_value(error.codeValue());
    }
    std::promise<int> done;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "activate") != 0 && std::strcmp(argv[1], "deactivate") != 0)) {
        std::fprintf(stderr, "usage: %s activate|deactivate <extension identifier>\n", argv[0]);
        return static_cast<int>(SystemExtensionErrorCode::unknown);
    }
    // A name only, never a path: the identifier becomes a folder name under root's state folder.
    if (!isPlainFileName(argv[2])) {
        std::fprintf(stderr, "Invalid extension identifier \"%s\"\n", argv[2]);
        return static_cast<int>(SystemExtensionErrorCode::extensionNotFound);
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s must run as root (through pkexec)\n", argv[0]);
        return static_cast<int>(SystemExtensionErrorCode::forbiddenBySystemPolicy);
    }
    const auto bundle = Bundle::main().bundlePath();
    SystemExtensionManager manager(bundle, SystemModeSettings::defaults());
    auto queue = DispatchQueue::make("local.kestovar.SystemHelper");
    auto request = std::strcmp(argv[1], "activate") == 0 ? SystemExtensionRequest::activationRequest(argv[2], queue)
                                                          : SystemExtensionRequest::deactivationRequest(argv[2], queue);
    auto outcome = std::make_shared<Outcome>();
    request->setDelegate(outcome);
    manager.submitRequest(request);
    return outcome->done.get_future().get();
}
