/*
 * Builds a FilterEngine for each test and gives the test helpers to feed it flows and read back
 * what it did. A flow carries a pid, which the fake process table turns into a program path, and
 * that path is the key under which bundles are found and rules are set. Reads and changes of the
 * engine's tree go through onModel, which waits for the model queue. What the engine sends is
 * gathered as text in sent, under its own mutex, and is read after a flush of that queue.
 */
#pragma once
// A filter engine on its own queues with platform socket flows, a provider
// whose flow source records later verdicts, fakes for attribution, a temporary
// resolv.conf and a manual clock.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/engine/FilterEngine.h"
#include "platform/netext/FlowSource.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar::test {

// A verdict the provider gave a running flow.
struct LaterVerdict {
    UUID flow;
    NEFilterVerdictKind kind;
    NEFilterReportFrequency frequency;
    NETrafficDirection direction;
};

// Records the verdicts given to running flows through updateFlow. Starting, stopping and resuming
// do nothing, so a resumed flow leaves no trace here.
class RecordingFlowSource : public FlowSource {
public:
    std::optional<std::string> applySettings(const std::optional<NEFilterSettings>&) override { return std::nullopt; }
    void start(std::weak_ptr<NEFilterDataProvider>) override {}
    void stop() override {}
    void updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                    NETrafficDirection direction) override {
        std::lock_guard lock(mutex);
        updates.push_back({flow->identifier(), verdict.kind(), verdict.statisticsReportFrequency(), direction});
    }
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>&, const NEFilterNewFlowVerdict&) override {}
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>&, const NEFilterDataVerdict&) override {}

    // Returns a copy and clears nothing, so a second call gives the earlier verdicts again.
    std::vector<LaterVerdict> taken() {
        std::lock_guard lock(mutex);
        return updates;
    }

    std::mutex mutex;
    std::vector<LaterVerdict> updates;
};

// Both completions run before the call returns, so a test has nothing to wait for.
class TestProvider : public NEFilterDataProvider {
public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
};

// A platform flow from `pid` to `remote`:`port` (TCP unless told), with the identity
// its process claims when given.
inline std::shared_ptr<NEFilterSocketFlow> platformFlow(std::uint64_t cookie, pid_t pid, const std::string& remote,
                                                        std::uint16_t port, int protocol = kSocketProtocolTCP,
                                                        std::optional<std::string> appIdentifier = std::nullopt) {
    NEFilterSocketFlow::Properties properties;
    properties.socketCookie = cookie;
    properties.sourceProcess.pid = pid;
    properties.sourceProcess.startTime = 1;
    if (appIdentifier) properties.sourceProcess.appIdentifier = SharedText(std::move(*appIdentifier));
    properties.socketProtocol = protocol;
    properties.socketType = protocol == kSocketProtocolTCP ? 1 : 2;
    // A colon is taken to mean IPv6, so remote must be a bare address without a port. The family
    // and the local address follow from it, keeping both ends of the flow in one family.
    const bool v6 = remote.find(':') != std::string::npos;
    properties.socketFamily = v6 ? 10 : 2;
    properties.localEndpoint = NWHostEndpoint{v6 ? "fe80::2" : "192.168.1.20", "50000"};
    properties.remoteEndpoint = NWHostEndpoint{remote, std::to_string(port)};
    return NEFilterSocketFlow::make(std::move(properties));
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        provider->setFlowSource(flowSource);
        // KESTOVAR_RUNTIME_DIR must be set in the environment. The fixture's own address in the
        // file name keeps fixtures that are alive together from sharing a file.
        resolvConf = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                     ("resolv-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".conf");
        writeResolvConf("nameserver 127.0.0.53\n");
        engine = FilterEngine::make(provider, sources, [this](EncodedUpdates batch, bool) {
            std::lock_guard lock(sentMutex);
            for (auto& u : batch) sent.push_back(u.volatileUpdate->description());
        });
        // Comes after the file is written, so the engine is given a path that exists.
        onModel([&] { engine->setResolverConfiguration(resolvConf); });
        // These paths are the bundle keys that setRules and bundle take.
        processes->table[10] = FakeProcess{"/usr/bin/browser"};
        processes->table[20] = FakeProcess{"/usr/bin/mail"};
    }
    ~EngineTest() override {
        // The engine's sender writes to sent under sentMutex, and both are declared after the
        // engine and so destroyed before it. Queued work has to finish while they still exist.
        engine->modelQueue()->flush();
        std::filesystem::remove(resolvConf);
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is written when this returns.
    void writeResolvConf(const std::string& text) { std::ofstream(resolvConf, std::ios::trunc) << text; }
    // Waits for the work, which is why callers may capture locals by reference.
    void onModel(const std::function<void()>& work) { engine->modelQueue()->sync(work); }

    FlowVerdict newFlow(const std::shared_ptr<NEFilterSocketFlow>& flow) {
        return engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
    }
    // A new flow of `pid` to `remote`:`port`, kept alive by the test.
    std::shared_ptr<NEFilterSocketFlow> open(pid_t pid, const std::string& remote, std::uint16_t port,
                                             int protocol = kSocketProtocolTCP) {
        // A fresh cookie each time makes a repeated open with the same pid and endpoint a new
        // flow.
        flows.push_back(platformFlow(++cookie, pid, remote, port, protocol));
        return flows.back();
    }
    std::shared_ptr<BackendAppBundle> bundle(const std::string& key) {
        // Stays null if no flow has made the bundle yet.
        std::shared_ptr<BackendAppBundle> found;
        onModel([&] {
            if (auto b = engine->model().bundleMap.find(key); b != engine->model().bundleMap.end()) found = b->second;
        });
        return found;
    }
    std::shared_ptr<BackendFlow> treeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow) {
        // Stays null if the tree does not hold the flow.
        std::shared_ptr<BackendFlow> found;
        onModel([&] {
            if (auto f = engine->model().flowMap.find(flow->identifier()); f != engine->model().flowMap.end())
                found = f->second;
        });
        return found;
    }
    // Gives `key` these rules as the application would (a one-entry rule set).
    void setRules(const std::string& key, std::vector<std::shared_ptr<Rule>> rules) {
        std::vector<RuleTransport> transports;
        // The empty first argument marks a rule without a domain list; a rule with one carries the
        // list's identifier there.
        for (auto& rule : rules) transports.emplace_back(std::nullopt, std::move(rule));
        onModel([&] { engine->applyRuleSet({{key, transports}}); });
    }
    // The browser's bundle exists (one flow made it) and blocks every flow.
    void blockBrowser() {
        newFlow(open(10, "93.184.216.34", 443));
        setRules("/usr/bin/browser", {makeRule(1, RuleVerdict::block)});
    }
    RuleMatch evaluate(const std::shared_ptr<NEFilterSocketFlow>& flow) {
        RuleMatch match;
        // The flow must still be in the tree, as at throws for an unknown identifier.
        onModel([&] { match = engine->evaluate(engine->model().flowMap.at(flow->identifier())); });
        return match;
    }
    std::vector<std::string> sentTexts() {
        // Flush before locking: the sender needs the same mutex, so flushing with it held could
        // wait forever.
        engine->modelQueue()->flush();
        std::lock_guard lock(sentMutex);
        return sent;
    }
    void clearSent() {
        // Without the flush, changes of earlier events could arrive after the clearing and be
        // taken for later ones.
        engine->modelQueue()->flush();
        std::lock_guard lock(sentMutex);
        sent.clear();
    }

    // Declared first, so the manual clock is in place before the engine is made and outlasts the
    // fixture's hold on it.
    ScopedManualClock clock{Date::sinceReferenceDate(1000)};
    LogCapture logs;
    AttributionFakes fakes;
    // Refers into fakes, so it must stay declared after it; a change made here is seen by the
    // sources the engine uses.
    std::shared_ptr<FakeProcesses>& processes = fakes.processes;
    std::shared_ptr<FakeCoalescing>& coalescing = fakes.coalescing;
    AttributionSources sources = fakes.sources();
    std::shared_ptr<RecordingFlowSource> flowSource = std::make_shared<RecordingFlowSource>();
    std::shared_ptr<TestProvider> provider = std::make_shared<TestProvider>();
    std::filesystem::path resolvConf;
    std::shared_ptr<FilterEngine> engine;
    std::mutex sentMutex;
    std::vector<std::string> sent;
    std::vector<std::shared_ptr<NEFilterSocketFlow>> flows;
    std::uint64_t cookie = 0;
};

}  // namespace kestovar::test
