// Prints the filter program's dump of its model once, for a look at what it
// sees where no tray application can run (no display). The bundle whose filter
// is asked is the main bundle ($KESTOVAR_BUNDLE_PATH names it from outside).
// It only asks: a client that synced the user's options would make the filter
// re-evaluate every flow.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/client/ContentFilterClient.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace kestovar;

int main() {
    std::mutex mutex;
    std::optional<std::string> dump;
    std::string failure;
    std::atomic<bool> answered{false};
    const auto client =
        ContentFilterClient::makeWithoutOptions(ContentFilterClient::applicationConfiguration());
    client->getModelDump([&](const ContentFilterClient::Result<std::string>& result) {
        std::lock_guard lock(mutex);
        if (auto* text = std::get_if<std::string>(&result))
            dump = *text;
        else
            failure = std::get<ContentFilterClient::Failure>(result).description();
        answered = true;
    });
    RunLoop::runUntil([&] { return answered.load(); }, ContentFilterClient::kCallTimeout + 5);
    int status = EXIT_SUCCESS;
    {
        std::lock_guard lock(mutex);
        if (dump) {
            std::cout << *dump << std::endl;
        } else {
            std::cerr << "No model dump: " << (answered ? failure : std::string("no answer")) << std::endl;
            status = EXIT_FAILURE;
        }
    }
    std::fflush(nullptr);
    std::_Exit(status);
}
