#pragma once
// The application's side of an end-to-end run: the staged filter program started
// by session-mode activation on a scenario, and a client of the messaging layer
// that switches filtering on and mirrors the extension's tree in a presentation
// model, with the extension's own dump to compare it with.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/model/ApplicationModelTypes.h"
#include "app/model/PresentationAppTreeModel.h"
#include "messaging/client/ContentFilterClient.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/extension/program/ProgramTestSupport.h"

namespace kestovar::program_test {

inline const std::string kExtensionId = "local.kestovar.Kestovar.FilterExtension";

// Waits for a reply that arrives on another thread, pumping the main queue meanwhile.
template <class T>
std::optional<T> await(std::future<T>& future) {
    RunLoop::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      std::chrono::duration<double>(kPatience).count());
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// A reply to wait for. The completion owns the promise too, so a reply that arrives after the
// wait gave up (a slow or killed program) lands in a promise that still exists.
template <class T>
class Reply {
public:
    auto sink() const {
        return [promise = promise_](T value) { promise->set_value(std::move(value)); };
    }
    // Once per reply.
    std::optional<T> wait() {
        auto future = promise_->get_future();
        return await(future);
    }

private:
    std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
};

// A dump as both programs share it: bundles and processes line by line, flows by
// identifier, state, protocol and endpoints. Each program keeps its own activity times
// and derives its own display domain, so those are left out.
inline std::string treeOf(const std::string& dump) {
    std::istringstream lines(dump);
    std::string tree;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<->") != std::string::npos) {
            std::istringstream words(line);
            std::string word, kept;
            for (int i = 0; i < 7 && words >> word; ++i) kept += word + " ";
            line = line.substr(0, line.find_first_not_of(' ')) + kept;
        }
        tree += line + "\n";
    }
    return tree;
}

// The staged program, activated with the scenario written at `scenario` and
// deactivated again (checked) when this ends.
class ActivatedProgram {
public:
    ActivatedProgram(const Sandbox& sandbox, const std::filesystem::path& scenario) {
        installApplicationModelFactory();
        ::setenv("KESTOVAR_FLOW_SCENARIO", scenario.c_str(), 1);
        manager_.emplace(KESTOVAR_BUNDLE_DIR, sandbox.root() / "state");
        outcome_ = Activation::run(*manager_, SystemExtensionRequest::activationRequest(kExtensionId, requests_));
    }
    ~ActivatedProgram() {
        EXPECT_EQ(Activation::run(*manager_, SystemExtensionRequest::deactivationRequest(kExtensionId, requests_)), "");
        EXPECT_FALSE(manager_->runningExtension(kExtensionId));
        ::unsetenv("KESTOVAR_FLOW_SCENARIO");
    }
    // Empty when the activation finished and the program runs; why not otherwise.
    std::string failure() {
        if (!outcome_.empty()) return outcome_;
        if (!manager_->runningExtension(kExtensionId)) return "the activation started no program";
        // A client that comes before the program listens is turned away.
        const auto socket = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                            (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
        return eventually([&] { return std::filesystem::exists(socket); }) ? "" : "the program does not listen";
    }

private:
    std::shared_ptr<DispatchQueue> requests_ = DispatchQueue::make("test.extensionRequests");
    std::optional<SystemExtensionManager> manager_;
    std::string outcome_;
};

// The application's client with its mirror of the extension's tree, all on the main queue.
class MirrorClient {
public:
    MirrorClient()
        : client(ContentFilterClient::make(
              {[service = machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR))] { return service; }, 0,
               DispatchQueue::main()})) {}

    // Empty when filtering is on; what failed otherwise.
    std::string switchOn() {
        Reply<bool> filtering;
        client->setFilter(true, [set = filtering.sink()](const ContentFilterClient::Result<bool>& result) {
            set(std::holds_alternative<bool>(result) && std::get<bool>(result));
        });
        return filtering.wait() == std::optional<bool>(true) ? "" : "filtering was not switched on";
    }

    // Empty when the mirror is connected to the model-sync channel; what failed otherwise.
    std::string connect() {
        Reply<std::shared_ptr<LLXPCListenerEndpoint>> granted;
        client->getModelSyncConnectionEndpoint([set = granted.sink()](const auto& result) {
            auto* endpoint = std::get_if<std::shared_ptr<LLXPCListenerEndpoint>>(&result);
            set(endpoint ? *endpoint : nullptr);
        });
        auto endpoint = granted.wait();
        if (!endpoint || !*endpoint) return "the model-sync endpoint was not granted";
        modelSync->setModel(mirror);
        modelSync->connect(**endpoint);
        return "";
    }

    // The refresh travels on the service connection, the model on the channel: a refresh the
    // extension serves before it has taken the new peer goes nowhere, so ask until `arrived`.
    bool refreshUntil(const std::function<bool()>& arrived) {
        auto whole = [&] { return mirror->modelReadySubject.value() && arrived(); };
        for (int attempt = 0; attempt < 20 && !whole(); ++attempt) {
            client->requestFullModelRefresh();
            RunLoop::runUntil(whole, 1.0);
        }
        return whole();
    }

    // The unique key of the bundle that holds process `pid` in the mirror.
    std::optional<std::string> bundleKeyOf(pid_t pid) const {
        auto process = mirror->processMap.find(pid);
        if (process == mirror->processMap.end() || !process->second->parentBundle()) return std::nullopt;
        return process->second->parentBundle()->uniqueKey();
    }

    std::string extensionDump() {
        Reply<std::string> dumped;
        client->getModelDump([set = dumped.sink()](const ContentFilterClient::Result<std::string>& result) {
            auto* text = std::get_if<std::string>(&result);
            set(text ? *text : std::string("(no dump)"));
        });
        return dumped.wait().value_or("(no dump)");
    }

    // The extension's dump once the mirror shows the same tree (the last batch may
    // still be on its way), or the last one asked for.
    std::string extensionDumpMatchingMirror() {
        std::string dumpText = extensionDump();
        for (int attempt = 0; attempt < 50 && treeOf(dumpText) != treeOf(mirror->dump()); ++attempt) {
            RunLoop::runUntil([] { return false; }, 0.1);
            dumpText = extensionDump();
        }
        return dumpText;
    }

    std::shared_ptr<ContentFilterClient> client;
    std::shared_ptr<PresentationAppTreeModel> mirror = PresentationAppTreeModel::makeForApplication();
    std::shared_ptr<ModelSyncClient> modelSync = ModelSyncClient::make(DispatchQueue::main());
};

}  // namespace kestovar::program_test
