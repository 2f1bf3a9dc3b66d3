// The application's tree against the real filter program: a scripted scenario
// reports bytes before the application connects, so the first picture comes
// whole from a full refresh; then flows open, report bytes and close while it
// watches, and the mirror follows live. Each time the presentation tree must
// hold the extension's bundles, processes and flows, and the totals of the root
// and of each application must be the bytes the scenario reported.
#include <gtest/gtest.h>

#include <map>

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationRootBundle.h"
#include "platform/netext/FilterFlow.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"

namespace kestovar {
namespace {

using namespace program_test;

// Bytes both ways, as the scenario reports them and the presentation counts them.
struct Traffic {
    std::int64_t in = 0;
    std::int64_t out = 0;
    bool operator==(const Traffic&) const = default;
    Traffic& operator+=(const Traffic& other) {
        in += other.in;
        out += other.out;
        return *this;
    }
    Traffic operator-(const Traffic& other) const { return {in - other.in, out - other.out}; }
};

std::ostream& operator<<(std::ostream& out, const Traffic& t) { return out << t.in << " in/" << t.out << " out"; }

// Passed and blocked bytes alike: the scenario only says how many went each way.
Traffic countedBy(PresentationBundle& bundle) {
    const auto& counters = bundle.statistics().total().value;
    return {counters.input + counters.inputFiltered, counters.output + counters.outputFiltered};
}

struct ScriptedFlow {
    const char* name;
    const char* process;
    int cookie;
    const char* remote;
};

// The last count of every flow at the end of each part; the marker flows count nothing.
const std::map<std::string, Traffic> kFirst{
    {"browser-page", {1200, 300}}, {"mailer-sync", {45000, 2100}}, {"mailer-refreshed", {}}};
const std::map<std::string, Traffic> kLive{{"browser-page", {5200, 900}},   {"mailer-sync", {48000, 2700}},
                                           {"mailer-refreshed", {}},        {"browser-video", {250000, 4000}},
                                           {"mailer-live", {}}};
// Closed while the application watched: its bytes stay counted, the flow itself may go.
const char* const kClosed = "mailer-sync";

const ScriptedFlow kFlows[] = {
    {"browser-page", "browser", 11, "93.184.216.34:443"},
    {"mailer-sync", "mailer", 21, "198.51.100.25:993"},
    {"mailer-refreshed", "mailer", 22, "198.51.100.25:993"},
    {"browser-video", "browser", 12, "203.0.113.80:443"},
    {"mailer-live", "mailer", 23, "198.51.100.25:993"},
};

class PresentationTreeMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser.emplace(sandbox.root(), "browser");
        mailer.emplace(sandbox.root(), "mailer");
        writeScenario();
        program.emplace(sandbox, sandbox.root() / "scenario.json");
        ASSERT_EQ(program->failure(), "");
    }

    // Before the application connects: two flows report bytes, the mailer's "refreshed"
    // flow marks the end. While it watches: a new flow, more bytes on the old ones, one
    // closed with its last count, and the mailer's "live" flow marks the end.
    void writeScenario() {
        nlohmann::json flows;
        for (const auto& f : kFlows)
            flows[f.name] = {{"process", f.process}, {"cookie", f.cookie}, {"protocol", "tcp"},
                             {"local", "192.168.1.20:" + std::to_string(50000 + f.cookie)}, {"remote", f.remote}};
        auto at = [](double time, nlohmann::json event) {
            event["at"] = time;
            return event;
        };
        auto report = [&](const char* flow, const std::map<std::string, Traffic>& part) {
            const Traffic& t = part.at(flow);
            return at(0.1, {{"report", flow}, {"in", t.in}, {"out", t.out}});
        };
        const Traffic& closing = kLive.at("mailer-sync");
        nlohmann::json events{
            at(0, {{"waitForFile", sandbox.gateFile("refresh").string()}}),
            at(0, {{"open", "browser-page"}}),
            at(0, {{"open", "mailer-sync"}}),
            report("browser-page", kFirst),
            report("mailer-sync", kFirst),
            at(0.1, {{"open", "mailer-refreshed"}}),
            at(0.1, {{"waitForFile", sandbox.gateFile("live").string()}}),
            at(0.1, {{"open", "browser-video"}}),
            report("browser-video", kLive),
            report("browser-page", kLive),
            at(0.1, {{"report", "mailer-sync"}, {"in", closing.in - 1000}, {"out", closing.out - 100}}),
            at(0.2, {{"close", "mailer-sync"}, {"in", closing.in}, {"out", closing.out}}),
            at(0.2, {{"open", "mailer-live"}}),
            at(0.2, {{"waitForFile", sandbox.gateFile("end").string()}}),
        };
        nlohmann::json processes{{"browser", browser->scenarioEntry()}, {"mailer", mailer->scenarioEntry()}};
        nlohmann::json scenario{
            {"processes", processes}, {"flows", flows}, {"events", events}, {"verdictLog", sandbox.verdictLog().string()}};
        std::ofstream(sandbox.root() / "scenario.json") << scenario.dump(2);
    }

    // Whether the program has handed `flow` to the filter: the events before it have been too.
    bool decided(const std::string& flow) const { return verdictOf(sandbox.verdictLog(), flow, "new flow").has_value(); }

    // The bytes the scenario reported, per process name.
    static std::map<std::string, Traffic> perProcess(const std::map<std::string, Traffic>& flows) {
        std::map<std::string, Traffic> totals;
        for (const auto& f : kFlows)
            if (auto found = flows.find(f.name); found != flows.end()) totals[f.process] += found->second;
        return totals;
    }

    // Every application's totals and the root's as the mirror counts them, beside what was reported.
    struct Totals {
        std::map<std::string, Traffic> counted, expected;
    };
    Totals totals(MirrorClient& app, const std::map<std::string, Traffic>& flows) {
        Totals result;
        result.expected = perProcess(flows);
        Traffic all;
        for (const auto& [name, t] : result.expected) all += t;
        result.expected["(root)"] = all;
        result.counted["(root)"] = countedBy(*app.mirror->rootBundle());
        for (const auto& [name, pid] : {std::pair{"browser", browser->pid()}, std::pair{"mailer", mailer->pid()}}) {
            auto key = app.bundleKeyOf(pid);
            if (!key) continue;
            auto bundle = app.mirror->bundleMap.find(*key);
            if (bundle != app.mirror->bundleMap.end()) result.counted[name] = countedBy(*bundle->second);
        }
        return result;
    }


    void expectSameTree(MirrorClient& app, const std::map<std::string, Traffic>& flows, bool closed, const char* when) {
        SCOPED_TRACE(when);
        const std::string dumpText = app.extensionDumpMatchingMirror();
        EXPECT_EQ(treeOf(dumpText), treeOf(app.mirror->dump()));
        for (const auto& f : kFlows) {
            const bool inDump = dumpText.find(flowIdentifier(f.cookie).uuidString()) != std::string::npos;
            EXPECT_EQ(app.mirror->flowMap.count(flowIdentifier(f.cookie)) != 0, inDump) << f.name;
            if (f.name != std::string(kClosed) || !closed) {
                EXPECT_EQ(inDump, flows.count(f.name) != 0) << f.name << "\n" << dumpText;
            }
        }
        const auto browserKey = app.bundleKeyOf(browser->pid());
        const auto mailerKey = app.bundleKeyOf(mailer->pid());
        ASSERT_TRUE(browserKey && mailerKey);
        EXPECT_NE(*browserKey, *mailerKey);
    }

    // With `since`, what was counted then plus what was reported after it.
    Totals expectTotals(MirrorClient& app, const std::map<std::string, Traffic>& flows, const char* when,
                        const Totals* since = nullptr) {
        SCOPED_TRACE(when);
        auto current = [&] {
            Totals t = totals(app, flows);
            if (since)
                for (auto& [name, bytes] : t.expected) {
                    bytes = bytes - since->expected.at(name);
                    bytes += since->counted.at(name);
                }
            return t;
        };
        RunLoop::runUntil([&] { const Totals t = current(); return t.counted == t.expected; },
                          std::chrono::duration<double>(kPatience).count());
        const Totals t = current();
        EXPECT_EQ(t.counted, t.expected) << app.mirror->dump();
        return totals(app, flows);
    }

    void run() {
        // The client sends the user's lockdown choice with its options.
        ASSERT_TRUE(keys::fullLockdown().write(false));
        MirrorClient app;
        ASSERT_EQ(app.switchOn(), "");
        // The first flows and their bytes reach the extension before the application listens.
        sandbox.openGate("refresh");
        ASSERT_TRUE(decided("mailer-refreshed"));

        ASSERT_EQ(app.connect(), "");
        ASSERT_TRUE(app.refreshUntil([&] {
            return app.mirror->flowMap.count(flowIdentifier(22)) && totals(app, kFirst).counted.size() == 3;
        })) << "the whole model did not arrive:\n"
            << app.mirror->dump();
        expectSameTree(app, kFirst, false, "after the full refresh");
        // Totals grow by the deltas the application sees; what flowed before it connected is not booked again.
        const Totals refreshed = totals(app, kFirst);

        // Live: no refresh is asked for from here on.
        sandbox.openGate("live");
        ASSERT_TRUE(decided("mailer-live"));
        expectSameTree(app, kLive, true, "after live updates");
        // Every byte reported while the application watched reaches the root and its application.
        expectTotals(app, kLive, "after live updates", &refreshed);
    }

    Sandbox sandbox;
    std::optional<StandInProcess> browser, mailer;
    std::optional<ActivatedProgram> program;
};

TEST_F(PresentationTreeMirrorTest, HoldsTheExtensionsTreeAfterAFullRefreshAndCountsLiveBytes) { run(); }

}  // namespace
}  // namespace kestovar
