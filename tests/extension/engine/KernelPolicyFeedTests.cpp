// What the engine hands the kernel after rule changes: the executables of
// applications whose rules block every flow (from the moment the rule arrives,
// whether the application ever ran), the units of blocked sandboxed
// applications, lockdown, and the executables of those never blocked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "platform/netext/kernel/CgroupMount.h"
#include "shared/apps/BundleInformation.h"
#include "shared/model/Override.h"
#include "tests/extension/engine/EngineTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar::test {
namespace {

// Processes handed over, each with the application whose rule refuses it.
using Processes = std::map<RunningProcess, std::string>;

// Keeps the rules in force after each change, and what was only added.
class RecordingKernelPolicy : public KernelPolicy {
public:
    void applyKernelPolicy(const KernelPolicyRules& rules) override {
        std::lock_guard lock(mutex_);
        applied_.push_back(rules);
        ++replaced_;
    }
    void addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules& whole) override {
        std::lock_guard lock(mutex_);
        applied_.push_back(whole);
        added_.push_back(added);
    }
    std::vector<KernelPolicyRules> applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }
    std::vector<KernelPolicyRules> added() {
        std::lock_guard lock(mutex_);
        return added_;
    }
    int replaced() {
        std::lock_guard lock(mutex_);
        return replaced_;
    }

private:
    std::mutex mutex_;
    std::vector<KernelPolicyRules> applied_, added_;
    int replaced_ = 0;
};

// Real files, so that their identity can be read.
constexpr const char* blockedPath = "/bin/sh";
constexpr const char* otherPath = "/bin/ls";

std::shared_ptr<Rule> ruleWithPorts(int id, RuleVerdict verdict, std::int64_t priority = 0) {
    return std::make_shared<Rule>(uuid(id), verdict, std::nullopt, std::nullopt, std::nullopt, PortRange(443, 443),
                                  FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, priority);
}

class KernelPolicyFeedTest : public EngineTest {
protected:
    KernelPolicyFeedTest() {
        processes->table[30] = FakeProcess{blockedPath};
        processes->table[40] = FakeProcess{otherPath};
        engine->enabled = true;
        // The system's answers, counted; units from a table.
        auto lookups = KernelPolicyFeed::Lookups::system();
        lookups.executable = [this, read = lookups.executable](const std::string& path) {
            std::lock_guard lock(readsMutex);
            ++reads[path];
            return read(path);
        };
        lookups.unitCgroup = [this](ProcessId pid, const std::string& identity) -> std::optional<std::uint64_t> {
            std::lock_guard lock(readsMutex);
            ++unitReads;
            const auto unit = units.find({pid, identity});
            return unit == units.end() ? std::nullopt : std::optional<std::uint64_t>(unit->second);
        };
        lookups.servicePrograms = [this] { return servicePrograms; };
        // Every process shares this program's mounts unless a test says otherwise.
        lookups.ownMounts = [this](ProcessId pid) -> std::optional<bool> {
            std::lock_guard lock(readsMutex);
            const auto found = ownMounts.find(pid);
            return found == ownMounts.end() ? std::optional<bool>(false) : found->second;
        };
        // Every process runs unless a test ends it.
        lookups.runs = [this](ProcessId pid, std::uint64_t) {
            std::lock_guard lock(readsMutex);
            return !ended.count(pid);
        };
        // Parents from the table.
        lookups.parent = [this](ProcessId pid, std::uint64_t startTicks) -> std::optional<RunningProcess> {
            const auto found = processes->table.find(pid);
            if (found == processes->table.end() || found->second.startTime != startTicks || !found->second.parent)
                return std::nullopt;
            const auto parent = processes->table.find(*found->second.parent);
            if (parent == processes->table.end()) return std::nullopt;
            return RunningProcess{*found->second.parent, parent->second.startTime};
        };
        // The ancestors from the table, while they run.
        lookups.ancestorRunning = [this](const RunningProcess& from,
                                         const std::string& program) -> std::optional<RunningProcess> {
            std::optional<ProcessId> at = from.pid;
            for (int step = 0; at && step < 16; ++step) {
                const auto found = processes->table.find(*at);
                if (found == processes->table.end() || processes->serviceManagers.contains(*at)) return std::nullopt;
                if (step == 0 && found->second.startTime != from.startTicks) return std::nullopt;
                {
                    std::lock_guard lock(readsMutex);
                    if (ended.count(*at)) return std::nullopt;
                }
                if (found->second.path == program) return RunningProcess{*at, found->second.startTime};
                at = found->second.parent;
            }
            return std::nullopt;
        };
        onModel([&] { engine->setKernelPolicy(policy, lookups); });
        newFlow(open(30, "93.184.216.34", 443));
        newFlow(open(40, "93.184.216.34", 443));
    }
    KernelPolicyRules last() {
        engine->modelQueue()->flush();
        const auto applied = policy->applied();
        return applied.empty() ? KernelPolicyRules{} : applied.back();
    }

    int readsOf(const std::string& path) {
        engine->modelQueue()->flush();
        std::lock_guard lock(readsMutex);
        return reads[path];
    }
    // A flow of a new process of `path`, claiming the application identity `identity` when given.
    FlowVerdict newProcessFlow(pid_t pid, const std::string& path, std::optional<std::string> identity = std::nullopt) {
        processes->table[pid] = FakeProcess{path};
        if (!identity) return newFlow(open(pid, "93.184.216.34", 443));
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        properties.sourceProcess.pid = pid;
        properties.sourceProcess.startTime = 1;
        properties.sourceProcess.appIdentifier = identity;
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216.34", "443"};
        flows.push_back(NEFilterSocketFlow::make(std::move(properties)));
        return newFlow(flows.back());
    }

    // A flow of a new process at `path` whose source reported the file it ran,
    // and its path unless `pathRecorded` is false (the path here names another file).
    FlowVerdict reportedProcessFlow(pid_t pid, const std::string& path, const ExecutableFile& ran,
                                    bool pathRecorded = true) {
        // Its parent and launching ancestor stay as a test set them.
        processes->table[pid].path = path;
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        properties.sourceProcess.pid = pid;
        properties.sourceProcess.startTime = 1;
        if (pathRecorded) properties.sourceProcess.executablePath = path;
        properties.sourceProcess.executable = ran;
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216.34", "443"};
        flows.push_back(NEFilterSocketFlow::make(std::move(properties)));
        return newFlow(flows.back());
    }
    void setOwnMounts(ProcessId pid, std::optional<bool> own) {
        std::lock_guard lock(readsMutex);
        ownMounts[pid] = own;
    }

    std::mutex readsMutex;
    std::map<ProcessId, std::optional<bool>> ownMounts;
    std::set<ProcessId> ended;
    std::map<std::string, int> reads;
    std::map<std::pair<ProcessId, std::string>, std::uint64_t> units;
    int unitReads = 0;
    std::vector<std::string> servicePrograms;
    std::shared_ptr<RecordingKernelPolicy> policy = std::make_shared<RecordingKernelPolicy>();
    const ExecutableFile blocked = *ExecutableFile::at(blockedPath);
    const ExecutableFile other = *ExecutableFile::at(otherPath);
};

TEST_F(KernelPolicyFeedTest, OnlyRulesThatBlockEveryFlowReachTheKernel) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Rule>> rules;
        bool blockedInKernel;
    };
    // Higher priorities are tried first.
    const Case cases[] = {
        {"a block of every flow", {makeRule(1, RuleVerdict::block)}, true},
        {"a block of some ports only", {ruleWithPorts(2, RuleVerdict::block)}, false},
        {"a quick allow of some ports first", {ruleWithPorts(3, RuleVerdict::allowQuick, 1), makeRule(4, RuleVerdict::block)}, false},
        {"a plain allow first does not stop the block", {makeRule(5, RuleVerdict::allow, 1), makeRule(6, RuleVerdict::block)}, true},
        {"a quick allow of everything", {makeRule(7, RuleVerdict::allowQuick, 1), makeRule(8, RuleVerdict::block)}, false},
        {"a block tried before a quick allow", {makeRule(9, RuleVerdict::allowQuick), makeRule(10, RuleVerdict::block, 1)}, true},
        {"no rules", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRules(blockedPath, c.rules);
        const auto rules = last();
        EXPECT_EQ(rules.blockedExecutables.count(blocked), c.blockedInKernel ? 1u : 0u);
        EXPECT_EQ(rules.blockedExecutables.count(other), 0u) << "another application's rules are its own";
        EXPECT_FALSE(rules.fullLockdown) << "the engine's lockdown is rules the application sends";
    }
}

TEST_F(KernelPolicyFeedTest, FilteringOffBlocksNothingAndUnchangedRulesAreNotSentAgain) {
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables, std::set<ExecutableFile>{blocked});
    const auto sentBefore = policy->applied().size();
    onModel([&] { engine->reevaluateAllRules(); });
    EXPECT_EQ(policy->applied().size(), sentBefore) << "nothing changed";

    engine->enabled = false;
    onModel([&] { engine->reevaluateAllRules(); });
    EXPECT_TRUE(last().blockedExecutables.empty());
    engine->enabled = true;
    onModel([&] { engine->removeAllRules(); });
    EXPECT_TRUE(last().blockedExecutables.empty());
}

TEST_F(KernelPolicyFeedTest, ApplicationsThatMayNotBeBlockedAreExemptUnlessInLockdown) {
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    const auto otherBundle = bundle(otherPath);
    ASSERT_TRUE(otherBundle);
    onModel([&] { otherBundle->setAllowsBlocking(false); });
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    auto rules = last();
    EXPECT_EQ(rules.exemptExecutables, std::set<ExecutableFile>{other});
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{blocked});

    engine->fullLockdown = true;
    onModel([&] { engine->reevaluateAllRules(); });
    rules = last();
    EXPECT_TRUE(rules.exemptExecutables.empty());
    EXPECT_EQ(rules.blockedExecutables, (std::set<ExecutableFile>{blocked, other}));
}

TEST_F(KernelPolicyFeedTest, AParkedRuleRefusesTheProgramItsKeyNamesBeforeItEverRuns) {
    testing::TempDir dir;
    // A bundle folder of ours, and a desktop entry, each naming a program.
    std::filesystem::create_directories(dir.path() / "Tool" / "Contents" / "bin");
    std::ofstream(dir.path() / "Tool" / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key><string>org.example.Tool</string>"
           "<key>CFBundleExecutable</key><string>tool</string>\n</dict>\n</plist>\n";
    std::ofstream(dir.path() / "Tool" / "Contents" / "bin" / "tool") << "#!/bin/sh\n";
    std::filesystem::create_directories(dir.path() / "applications");
    std::ofstream(dir.path() / "applications" / "org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/cat %F\n";
    ApplicationDirectory::install(
        std::make_shared<LinuxApplicationDirectory>(std::vector<std::filesystem::path>{dir.path() / "applications"}));
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::filesystem::path> program;
        // Refused inside this application only (none: everywhere).
        std::optional<std::string> inside;
    };
    const Case cases[] = {
        {"a program's path", "/bin/cat", "/bin/cat"},
        {"a program started by another", "/bin/cat|/usr/bin/bash", "/bin/cat", "/usr/bin/bash"},
        {"a bundle folder", (dir.path() / "Tool").string(), dir.path() / "Tool" / "Contents" / "bin" / "tool"},
        {"a desktop entry", "org.example.Editor", "/bin/cat"},
        {"a group", "kestovar.group.System", std::nullopt},
        {"a program that is not there", (dir.path() / "gone").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRules(c.key, {makeRule(1, RuleVerdict::block)});
        const auto rules = last();
        auto expected = std::set<ExecutableFile>{};
        auto expectedInside = std::set<ScopedExecutable>{};
        if (c.program && c.inside) expectedInside.insert(ScopedExecutable{*c.inside, *ExecutableFile::at(*c.program)});
        else if (c.program) expected.insert(*ExecutableFile::at(*c.program));
        EXPECT_EQ(rules.blockedExecutables, expected) << "nothing of the application has run";
        EXPECT_EQ(rules.lineageRefusedExecutables, expectedInside);
        onModel([&] { EXPECT_EQ(engine->model().parkedRules.count(c.key), 1u); });
        setRules(c.key, {});
        EXPECT_TRUE(last().blockedExecutables.empty()) << "its rule was lifted";
    }
    ApplicationDirectory::install(nullptr);
}

TEST_F(KernelPolicyFeedTest, ABlockedApplicationKeepsItsExecutablesWhenItsProcessesAreCollected) {
    // A sandboxed application whose helper runs another program than its key names.
    coalescing->byIdentifier["org.example.Sandboxed"] = {{"org.example.Sandboxed", "org.example.Sandboxed", nullptr}};
    setRules("org.example.Sandboxed", {makeRule(1, RuleVerdict::block)});
    EXPECT_TRUE(last().blockedExecutables.empty()) << "the identity names no program here";
    EXPECT_EQ(newProcessFlow(60, "/bin/cat", "org.example.Sandboxed"), FlowVerdict::block);
    const auto cat = *ExecutableFile::at("/bin/cat");
    EXPECT_EQ(last().blockedExecutables, std::set<ExecutableFile>{cat}) << "learnt from its process";

    // The process exits and is collected; a rule elsewhere recomputes the policy.
    onModel([&] { engine->model().removeProcess(engine->model().processMap.at(60)); });
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables, (std::set<ExecutableFile>{cat, other}));
}

// A blocked row's process was started by its application's process: that one
// is handed over with it (what it starts later is refused from its first
// packet), also when its program's file names nothing (run from memory). A
// process of a row blocked inside its starter only hands over nothing above it.
TEST_F(KernelPolicyFeedTest, TheApplicationsProcessThatStartedABlockedRowsProcessIsHandedOver) {
    processes->table[50] = FakeProcess{"/memfd:launcher", 1};
    processes->table[51] = FakeProcess{otherPath, 50, 50};
    EXPECT_EQ(newFlow(open(51, "93.184.216.34", 443)), FlowVerdict::allow);
    processes->table[55] = FakeProcess{"/usr/bin/term", 1};
    processes->table[56] = FakeProcess{"/bin/sh", 55};
    processes->table[57] = FakeProcess{"/bin/cat", 56, 55};
    EXPECT_EQ(newFlow(open(57, "93.184.216.34", 443)), FlowVerdict::allow);
    onModel([&] {
        ASSERT_EQ(engine->model().processMap.at(51)->parentBundle()->uniqueKey(), std::string(otherPath) + "|/memfd:launcher");
        ASSERT_EQ(engine->model().processMap.at(57)->parentBundle()->uniqueKey(), "/bin/cat|/usr/bin/term");
    });

    setRules("/memfd:launcher", {makeRule(1, RuleVerdict::block)});
    setRules("/bin/cat|/usr/bin/term", {makeRule(2, RuleVerdict::block)});
    const auto rules = last();
    EXPECT_EQ(rules.blockedProcesses, (Processes{{RunningProcess{50, 1}, "/memfd:launcher"},
                                                 {RunningProcess{51, 1}, "/memfd:launcher"},
                                                 {RunningProcess{57, 1}, "/bin/cat|/usr/bin/term"}}))
        << "the launcher with its child; neither the terminal nor its shell";

    // Another child of the launcher, once its program is known: added with what is in force.
    processes->table[52] = FakeProcess{otherPath, 50, 50};
    EXPECT_EQ(newFlow(open(52, "93.184.216.34", 443)), FlowVerdict::block);
    EXPECT_EQ(last().blockedProcesses.count(RunningProcess{52, 1}), 1u);
    EXPECT_EQ(last().blockedProcesses.count(RunningProcess{50, 1}), 1u);
}

// A path key's process ran a file its path names nowhere here (a sandbox's), was
// let through and collected; a rule made on the key afterwards refuses that file.
TEST_F(KernelPolicyFeedTest, ARuleMadeAfterAPathKeysProcessWasCollectedRefusesTheFileItRan) {
    testing::TempDir dir;
    const auto tool = (dir.path() / "app" / "bin" / "tool").string();
    std::ofstream(dir.path() / "own") << "the sandbox's tool\n";
    const auto own = *ExecutableFile::at(dir.path() / "own");
    setOwnMounts(64, true);
    EXPECT_EQ(reportedProcessFlow(64, tool, own, false), FlowVerdict::allow);
    EXPECT_TRUE(last().blockedExecutables.empty());
    onModel([&] { engine->model().removeProcess(engine->model().processMap.at(64)); });

    setRules(tool, {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables, std::set<ExecutableFile>{own}) << "the file its last run ran";
    setRules(tool, {});
    EXPECT_TRUE(last().blockedExecutables.empty()) << "lifted";

    // The same run started by another application: refused inside that one.
    processes->table[65] = FakeProcess{"/usr/bin/term", 1};
    setOwnMounts(66, true);
    processes->table[66] = FakeProcess{tool, 65, 65};
    EXPECT_EQ(reportedProcessFlow(66, tool, own), FlowVerdict::allow);
    const std::string key = tool + "|/usr/bin/term";
    onModel([&] {
        ASSERT_EQ(engine->model().processMap.at(66)->parentBundle()->uniqueKey(), key);
        engine->model().removeProcess(engine->model().processMap.at(66));
    });
    setRules(key, {makeRule(2, RuleVerdict::block)});
    const std::set<ScopedExecutable> inside{ScopedExecutable{"/usr/bin/term", own}};
    EXPECT_EQ(last().lineageRefusedExecutables, inside);
}

TEST_F(KernelPolicyFeedTest, BlockVerdictsLeaveThePolicyAloneAndEachProcessIsReadOnce) {
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    const auto appliedBefore = policy->applied().size();
    const int readsBefore = readsOf(blockedPath);
    EXPECT_LE(readsBefore, 2) << "the key's program and the process, once each";
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(newFlow(open(30, "93.184.216.34", 443)), FlowVerdict::block);
    }
    // Another process of the same program, and processes of allowed applications.
    EXPECT_EQ(newProcessFlow(31, blockedPath), FlowVerdict::block);
    for (pid_t pid = 70; pid < 80; ++pid) {
        EXPECT_EQ(newProcessFlow(pid, otherPath), FlowVerdict::allow);
    }
    EXPECT_EQ(policy->applied().size(), appliedBefore + 1) << "only the new process of the blocked program is held";
    EXPECT_EQ(last().blockedProcesses, (Processes{{{30, 1}, blockedPath}, {{31, 1}, blockedPath}}));
    EXPECT_EQ(readsOf(blockedPath), readsBefore + 1) << "only the new process was read";
    EXPECT_EQ(readsOf(otherPath), 0) << "allowed applications' processes are never read";

    // A rule change reads no known process again.
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables, (std::set<ExecutableFile>{blocked, other}));
    EXPECT_EQ(readsOf(blockedPath), readsBefore + 2) << "the key's program is read again, its processes are not";
}

TEST_F(KernelPolicyFeedTest, ANewProgramOfABlockedApplicationReachesTheKernelWithItsFirstFlow) {
    coalescing->byPath["/bin/cat"] = {{blockedPath, blockedPath, nullptr}};
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    const auto cat = *ExecutableFile::at("/bin/cat");
    EXPECT_EQ(newProcessFlow(50, "/bin/cat"), FlowVerdict::block);
    EXPECT_EQ(last().blockedExecutables, (std::set<ExecutableFile>{blocked, cat}));
}

// A program a blocked application ran is refused inside it only: through the
// processes of the application (and what they start), never by its file.
TEST_F(KernelPolicyFeedTest, AProgramABlockedApplicationRanIsRefusedThroughItsProcessesNotItsFile) {
    processes->table[50] = FakeProcess{"/bin/cat", 30, 30, std::nullopt, 7};
    EXPECT_EQ(newFlow(open(50, "93.184.216.34", 443)), FlowVerdict::allow);
    onModel([&] { EXPECT_EQ(engine->model().bundleMap.count(std::string("/bin/cat|") + blockedPath), 1u); });
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    const auto cat = *ExecutableFile::at("/bin/cat");
    auto rules = last();
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{blocked}) << "not the program it ran";
    EXPECT_EQ(rules.blockedProcesses, (Processes{{{30, 1}, blockedPath}, {{50, 7}, blockedPath}}))
        << "both rooted at the application the user blocked";
    EXPECT_EQ(rules.blockedApplications, std::set<std::string>{blockedPath});

    // Another run of it under the application joins with its first flow.
    processes->table[51] = FakeProcess{"/bin/cat", 30, 30, std::nullopt, 9};
    EXPECT_EQ(newFlow(open(51, "93.184.216.34", 443)), FlowVerdict::block);
    rules = last();
    EXPECT_EQ(rules.blockedProcesses.count(RunningProcess{51, 9}), 1u);
    EXPECT_EQ(rules.blockedExecutables.count(cat), 0u);

    EXPECT_TRUE(rules.lineageSparedExecutables.empty());

    // A rule of its own lets it out under the blocked application: the lineage spares it.
    setRules(std::string("/bin/cat|") + blockedPath, {makeRule(2, RuleVerdict::allowQuick)});
    rules = last();
    EXPECT_EQ(rules.lineageSparedExecutables, (std::set<ScopedExecutable>{{blockedPath, cat}}))
        << "in that application's lineage only";
    EXPECT_EQ(rules.blockedProcesses, (Processes{{{30, 1}, blockedPath}})) << "its processes are not refused";

    setRules(blockedPath, {});
    rules = last();
    EXPECT_TRUE(rules.blockedProcesses.empty()) << "lifted";
    EXPECT_TRUE(rules.blockedApplications.empty());
    EXPECT_TRUE(rules.blockedExecutables.empty());
    EXPECT_TRUE(rules.lineageSparedExecutables.empty());
}

// A rule of its own on a program another application started ("program|application")
// stays inside that application: never a refusal of the program's file or path
// for everyone, but a refusal inside the application's lineage, which is watched
// while the application itself is let through; a spare under one blocked
// application spares it in that one only.
TEST_F(KernelPolicyFeedTest, ARuleOnAProgramUnderAnApplicationStaysInsideThatApplication) {
    const std::string shell = blockedPath, list = otherPath;
    const std::string catUnderShell = "/bin/cat|" + shell, catUnderList = "/bin/cat|" + list;
    // cat runs under both applications; true was never seen under the shell.
    processes->table[50] = FakeProcess{"/bin/cat", 30, 30, std::nullopt, 7};
    processes->table[51] = FakeProcess{"/bin/cat", 40, 40, std::nullopt, 8};
    // And under an application that never made a flow of its own.
    processes->table[60] = FakeProcess{"/bin/true", std::nullopt, std::nullopt, std::nullopt, 5};
    processes->table[52] = FakeProcess{"/bin/cat", 60, 60, std::nullopt, 9};
    EXPECT_EQ(newFlow(open(50, "93.184.216.34", 443)), FlowVerdict::allow);
    EXPECT_EQ(newFlow(open(51, "93.184.216.34", 443)), FlowVerdict::allow);
    EXPECT_EQ(newFlow(open(52, "93.184.216.34", 443)), FlowVerdict::allow);
    onModel([&] {
        EXPECT_EQ(engine->model().bundleMap.count(catUnderShell), 1u);
        EXPECT_EQ(engine->model().bundleMap.count(catUnderList), 1u);
    });
    const auto cat = *ExecutableFile::at("/bin/cat");
    const auto trueFile = *ExecutableFile::at("/bin/true");
    const auto block = [](int id) { return std::vector<std::shared_ptr<Rule>>{makeRule(id, RuleVerdict::block)}; };
    const auto allow = [](int id) { return std::vector<std::shared_ptr<Rule>>{makeRule(id, RuleVerdict::allowQuick)}; };
    using Rules = std::vector<std::pair<std::string, std::vector<std::shared_ptr<Rule>>>>;
    struct Case {
        const char* name;
        Rules rules;
        std::set<ScopedExecutable> refusedInside, sparedInside;
        std::set<std::string> watched;
        Processes watchedProcesses;
        std::map<ExecutableFile, std::string> watchedExecutables;
        std::set<ExecutableFile> blockedEverywhere;
        Processes blockedProcesses;
    };
    const Case cases[] = {
        {"a block under an allowed application",
         {{catUnderShell, block(1)}},
         {{shell, cat}},
         {},
         {shell},
         {{{30, 1}, shell}},
         {{blocked, shell}},
         {},
         {{{50, 7}, catUnderShell}}},
        {"a block under an application that made no flow: the process that ran it is watched",
         {{"/bin/cat|/bin/true", block(9)}},
         {{"/bin/true", cat}},
         {},
         {"/bin/true"},
         {{{60, 5}, "/bin/true"}},
         {{trueFile, "/bin/true"}},
         {},
         {{{52, 9}, "/bin/cat|/bin/true"}}},
        {"a block of a program never seen there (a parked row)",
         {{"/bin/true|" + shell, block(2)}},
         {{shell, trueFile}},
         {},
         {shell},
         {{{30, 1}, shell}},
         {{blocked, shell}},
         {},
         {}},
        {"a block under a blocked application: its lineage refuses it already",
         {{shell, block(3)}, {catUnderShell, block(4)}},
         {{shell, cat}},
         {},
         {},
         {},
         {},
         {blocked},
         {{{30, 1}, shell}, {{50, 7}, catUnderShell}}},
        {"a spare under one of two blocked applications",
         {{shell, block(5)}, {list, block(6)}, {catUnderShell, allow(7)}},
         {},
         {{shell, cat}},
         {},
         {},
         {},
         {blocked, other},
         {{{30, 1}, shell}, {{40, 1}, list}, {{51, 8}, list}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, rules] : c.rules) setRules(key, rules);
        const auto rules = last();
        EXPECT_EQ(rules.lineageRefusedExecutables, c.refusedInside);
        EXPECT_EQ(rules.lineageSparedExecutables, c.sparedInside);
        EXPECT_EQ(rules.watchedApplications, c.watched);
        EXPECT_EQ(rules.watchedProcesses, c.watchedProcesses);
        EXPECT_EQ(rules.watchedExecutables, c.watchedExecutables);
        EXPECT_EQ(rules.blockedExecutables, c.blockedEverywhere) << "never the program's file";
        EXPECT_EQ(rules.blockedPaths.count("/bin/cat") + rules.blockedPaths.count("/bin/true"), 0u)
            << "nor its path";
        EXPECT_EQ(rules.blockedProcesses, c.blockedProcesses);
        for (const auto& file : c.blockedEverywhere)
            EXPECT_EQ(rules.blockedExecutableApplications.count(file), 1u) << "each with the application refusing it";
        for (const auto& [key, unused] : c.rules) setRules(key, {});
        const auto lifted = last();
        EXPECT_TRUE(lifted.lineageRefusedExecutables.empty() && lifted.lineageSparedExecutables.empty() &&
                    lifted.watchedApplications.empty() && lifted.watchedProcesses.empty() &&
                    lifted.watchedExecutables.empty() && lifted.blockedExecutables.empty())
            << "lifted with its rules";
    }

    // A new process of the watched application is handed over with its first flow.
    setRules(catUnderShell, block(8));
    EXPECT_EQ(newProcessFlow(32, shell), FlowVerdict::allow);
    EXPECT_EQ(last().watchedProcesses, (Processes{{{30, 1}, shell}, {{32, 1}, shell}}));
}

// A program is known by the file it ran, whatever mounts it ran in: a
// sandbox's own file at a path the host has too is refused by that file, and the
// host's file at that path only once a process of the row ran it here.
TEST_F(KernelPolicyFeedTest, ARuleOnAPathMadeFromASandboxedProgramRefusesTheFileItRanNotTheHosts) {
    testing::TempDir dir;
    const auto tool = (dir.path() / "tool").string();
    std::ofstream(tool) << "the host's tool\n";
    const auto host = *ExecutableFile::at(tool);
    // The sandbox's own file, as the kernel reports it (with no path: the path here names another file).
    std::ofstream(dir.path() / "own") << "the sandbox's tool\n";
    const auto own = *ExecutableFile::at(dir.path() / "own");
    setOwnMounts(61, true);
    EXPECT_EQ(reportedProcessFlow(61, tool, own, false), FlowVerdict::allow);
    setRules(tool, {makeRule(1, RuleVerdict::block)});
    auto rules = last();
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{own}) << "the file it ran, not the host's";
    EXPECT_TRUE(rules.blockedPaths.empty()) << "the path here names another file than any of it ran";
    EXPECT_EQ(rules.blockedProcesses.count(RunningProcess{61, 1}), 1u);

    // Another run, ended before its mounts were read: it tells nothing of where it ran.
    setOwnMounts(63, std::nullopt);
    EXPECT_EQ(reportedProcessFlow(63, tool, own), FlowVerdict::block);
    rules = last();
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{own});
    EXPECT_EQ(rules.blockedProcesses.count(RunningProcess{63, 1}), 1u);

    // Collected, and the rules recomputed: the same.
    onModel([&] { engine->model().removeProcess(engine->model().processMap.at(61)); });
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    setRules(otherPath, {});
    rules = last();
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{own});
    EXPECT_TRUE(rules.blockedPaths.empty());

    // The host's file run in the row: the rule now holds it too (the list shows it blocked there).
    EXPECT_EQ(reportedProcessFlow(62, tool, host), FlowVerdict::block);
    rules = last();
    EXPECT_EQ(rules.blockedExecutables, (std::set<ExecutableFile>{host, own}));
    EXPECT_EQ(rules.blockedPaths, std::set<std::string>{tool});
}

// Only a process with mounts of its own ran its file "elsewhere": one whose path
// names another file now in the same mounts ran a file renamed over since (an
// update), and the path keeps being refused.
TEST_F(KernelPolicyFeedTest, OnlyAProcessWithMountsOfItsOwnLeavesTheHostsFileFree) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "ran") << "the file it ran\n";
    const auto ran = *ExecutableFile::at(dir.path() / "ran");
    struct Case {
        const char* name;
        std::optional<bool> ownMounts;
        bool hostRefused;
    };
    const Case cases[] = {
        {"a sandbox's own file", true, false},
        {"an update renamed over the file it ran", false, true},
        {"ended before its mounts were read", std::nullopt, true},
    };
    pid_t pid = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = (dir.path() / std::to_string(pid)).string();
        std::ofstream(tool) << "the file at the path now\n";
        const auto host = *ExecutableFile::at(tool);
        setOwnMounts(pid, c.ownMounts);
        EXPECT_EQ(reportedProcessFlow(pid, tool, ran), FlowVerdict::allow);
        setRules(tool, {makeRule(1, RuleVerdict::block)});
        const auto rules = last();
        EXPECT_EQ(rules.blockedExecutables.count(ran), 1u) << "the file it ran";
        EXPECT_EQ(rules.blockedExecutables.count(host), c.hostRefused ? 1u : 0u) << "the file at its path here";
        EXPECT_EQ(rules.blockedPaths.count(tool), c.hostRefused ? 1u : 0u);
        setRules(tool, {});
        ++pid;
    }
}

TEST_F(KernelPolicyFeedTest, LockdownReachesTheKernelOnlyWhenNothingCanPass) {
    struct Case {
        const char* name;
        bool engineLockdown;
        std::map<std::string, std::vector<std::shared_ptr<Rule>>> rules;
        bool kernelLockdown;
    };
    const Case cases[] = {
        {"the root blocks everything", true, {{"__RootBundle", {makeRule(1, RuleVerdict::block)}}}, true},
        // Their executables are exempt in the kernel.
        {"bundles that may not be blocked are spared", false, {{"__RootBundle", {makeRule(1, RuleVerdict::block)}}}, true},
        {"a bundle lets everything pass", true,
         {{"__RootBundle", {makeRule(1, RuleVerdict::block)}}, {otherPath, {makeRule(2, RuleVerdict::allowQuick)}}}, false},
        {"a parked bundle lets some ports pass", true,
         {{"__RootBundle", {makeRule(1, RuleVerdict::block)}}, {"/bin/cat", {ruleWithPorts(3, RuleVerdict::allowQuick)}}},
         false},
        {"the root blocks some ports only", true, {{"__RootBundle", {ruleWithPorts(4, RuleVerdict::block)}}}, false},
        {"no root rule", true, {{blockedPath, {makeRule(5, RuleVerdict::block)}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->fullLockdown = c.engineLockdown;
        XPCPayload::RuleSet set;
        for (const auto& [key, rules] : c.rules)
            for (const auto& rule : rules) set[key].emplace_back(std::nullopt, rule);
        onModel([&] {
            engine->applyRuleSet(set);
            engine->reevaluateAllRules();
        });
        EXPECT_EQ(last().fullLockdown, c.kernelLockdown);
        onModel([&] { engine->removeAllRules(); });
        EXPECT_FALSE(last().fullLockdown);
    }
}

// Lockdown without the full option spares the applications that may not be
// blocked, also their programs that never ran; every other program, seen or
// not, is refused in the kernel.
TEST_F(KernelPolicyFeedTest, LockdownSparesOnlyTheProgramsOfApplicationsThatMayNotBeBlocked) {
    const auto spared = std::make_shared<Override>(std::nullopt, std::nullopt, "System", std::nullopt, std::nullopt,
                                                   Override::OverrideType::group, false, true, true);
    coalescing->byPath["/bin/cat"] = {{"kestovar.group.Services", "kestovar.group.Services", spared}};
    coalescing->byPath["/bin/echo"] = {{"/bin/echo", "/bin/echo", nullptr}};
    servicePrograms = {"/bin/cat", "/bin/echo"};
    fakes.trust->trusted = {"/bin/cat", "/bin/echo"};
    const auto cat = *ExecutableFile::at("/bin/cat");
    const auto echo = *ExecutableFile::at("/bin/echo");
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full lockdown" : "lockdown");
        engine->fullLockdown = full;
        setRules("__RootBundle", {makeRule(1, RuleVerdict::block)});
        const auto rules = last();
        EXPECT_TRUE(rules.fullLockdown) << "a program never seen is refused";
        EXPECT_EQ(rules.exemptExecutables.count(cat), full ? 0u : 1u) << "installed, never run";
        EXPECT_EQ(rules.exemptExecutables.count(echo), 0u);
        EXPECT_EQ(rules.exemptExecutables.count(blocked), 0u);
        setRules("__RootBundle", {});
        EXPECT_FALSE(last().fullLockdown);
    }
}

TEST_F(KernelPolicyFeedTest, ABlockedSandboxedApplicationIsRefusedByTheUnitsItRunsIn) {
    coalescing->byIdentifier["org.example.Flatpak"] = {{"org.example.Flatpak", "org.example.Flatpak", nullptr}};
    units[{60, "org.example.Flatpak"}] = 601;
    units[{61, "org.example.Flatpak"}] = 611;
    units[{40, otherPath}] = 401;  // never asked: a path names no unit
    EXPECT_EQ(newProcessFlow(60, "/bin/cat", "org.example.Flatpak"), FlowVerdict::allow);
    EXPECT_TRUE(last().blockedCgroups.empty());

    setRules("org.example.Flatpak", {makeRule(1, RuleVerdict::block)});
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    EXPECT_EQ(last().blockedCgroups, std::set<std::uint64_t>{601});
    // Launched again: the new unit joins with the new process's first flow.
    EXPECT_EQ(newProcessFlow(61, "/bin/cat", "org.example.Flatpak"), FlowVerdict::block);
    EXPECT_EQ(last().blockedCgroups, (std::set<std::uint64_t>{601, 611}));
    setRules("org.example.Flatpak", {});
    EXPECT_TRUE(last().blockedCgroups.empty());
}

// A program a blocked application ran in the units made for it is refused there
// and through its processes, not by its file: a sandbox's path may name another
// file here, and a unit runs programs others run too. Run by it outside its
// units, the program is its own, refused by its file.
TEST_F(KernelPolicyFeedTest, AProgramSeenOnlyInTheUnitsOfABlockedIdentityIsRefusedThereNotByItsFile) {
    coalescing->byIdentifier["org.example.Boxed"] = {{"org.example.Boxed", "org.example.Boxed", nullptr}};
    units[{70, "org.example.Boxed"}] = 701;
    const auto cat = *ExecutableFile::at("/bin/cat");
    EXPECT_EQ(newProcessFlow(70, "/bin/cat", "org.example.Boxed"), FlowVerdict::allow);
    setRules("org.example.Boxed", {makeRule(1, RuleVerdict::block)});
    const auto rules = last();
    EXPECT_EQ(rules.blockedCgroups, std::set<std::uint64_t>{701});
    EXPECT_EQ(rules.blockedProcesses, (Processes{{{70, 1}, "org.example.Boxed"}}));
    EXPECT_EQ(rules.blockedExecutables.count(cat), 0u) << "seen only in its unit";
    // Refused at once, it ended before its cgroup was read: that says nothing of where it ran.
    {
        std::lock_guard lock(readsMutex);
        ended.insert(72);
    }
    EXPECT_EQ(newProcessFlow(72, "/bin/cat", "org.example.Boxed"), FlowVerdict::block);
    EXPECT_EQ(last().blockedExecutables.count(cat), 0u) << "a process that ended before its unit was read";
    setRules("org.example.Boxed", {makeRule(2, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables.count(cat), 0u) << "the same, the policy computed again";
    EXPECT_EQ(newProcessFlow(71, "/bin/cat", "org.example.Boxed"), FlowVerdict::block);
    EXPECT_EQ(last().blockedExecutables.count(cat), 1u) << "run by it outside its units";
    EXPECT_EQ(last().blockedProcesses, (Processes{{{70, 1}, "org.example.Boxed"},
                                                  {{71, 1}, "org.example.Boxed"},
                                                  {{72, 1}, "org.example.Boxed"}}));
}

// The rule arrives after the application's process ended, its unit never read:
// where it ran is unknown, and its program is not refused for everyone on its
// account. A run of it seen outside the units made for it is.
TEST_F(KernelPolicyFeedTest, AProgramOfAnIdentityWhoseProcessEndedBeforeTheRuleIsNotRefusedByItsFile) {
    coalescing->byIdentifier["org.example.Gone"] = {{"org.example.Gone", "org.example.Gone", nullptr}};
    const auto cat = *ExecutableFile::at("/bin/cat");
    EXPECT_EQ(newProcessFlow(80, "/bin/cat", "org.example.Gone"), FlowVerdict::allow);
    {
        std::lock_guard lock(readsMutex);
        ended.insert(80);
    }
    setRules("org.example.Gone", {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables.count(cat), 0u) << "its only process ended before its unit was read";
    EXPECT_EQ(last().blockedUnitIdentities, std::set<std::string>{"org.example.Gone"}) << "its units are refused";
    EXPECT_EQ(newProcessFlow(81, "/bin/cat", "org.example.Gone"), FlowVerdict::block);
    EXPECT_EQ(last().blockedExecutables.count(cat), 1u) << "run by it outside its units";
}

// Processes of an application blocked by its identity that ended before their
// unit was read (refused at once) stay known as ended: a rule change reads the
// system for none of them again, however many there were.
TEST_F(KernelPolicyFeedTest, ProcessesOfABlockedIdentityThatEndedAreNotReadAgainAtEachRuleChange) {
    coalescing->byIdentifier["org.example.Short"] = {{"org.example.Short", "org.example.Short", nullptr}};
    setRules("org.example.Short", {makeRule(1, RuleVerdict::block)});
    {
        std::lock_guard lock(readsMutex);
        for (pid_t pid = 90; pid < 100; ++pid) ended.insert(pid);
    }
    for (pid_t pid = 90; pid < 100; ++pid) EXPECT_EQ(newProcessFlow(pid, "/bin/cat", "org.example.Short"), FlowVerdict::block);
    engine->modelQueue()->flush();
    const int reads = [&] {
        std::lock_guard lock(readsMutex);
        return unitReads;
    }();
    EXPECT_LE(reads, 10) << "each once";
    for (int i = 0; i < 5; ++i) setRules("/bin/echo", {makeRule(10 + i, i % 2 ? RuleVerdict::block : RuleVerdict::allow)});
    engine->modelQueue()->flush();
    std::lock_guard lock(readsMutex);
    EXPECT_EQ(unitReads, reads) << "no ended process read again";
}

// A blocked identity reaches the kernel before any of its processes is seen:
// the units made for it are refused as they are made.
TEST_F(KernelPolicyFeedTest, ABlockedIdentityNamesItsUnitsToTheKernel) {
    struct Case {
        const char* key;
        bool named;
    };
    const Case cases[] = {{"org.example.Desk", true}, {"/bin/cat", false}, {"org.example.Helper|org.example.Desk", false},
                          {"kestovar.group.System", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setRules(c.key, {makeRule(1, RuleVerdict::block)});
        EXPECT_EQ(last().blockedUnitIdentities,
                  c.named ? std::set<std::string>{c.key} : std::set<std::string>{});
        setRules(c.key, {});
        EXPECT_TRUE(last().blockedUnitIdentities.empty()) << "lifted";
    }
}

TEST_F(KernelPolicyFeedTest, AProcessMovedOutOfABlockedBundleNoLongerRefusesItsProgram) {
    coalescing->byIdentifier["org.example.Blocked"] = {{"org.example.Blocked", "org.example.Blocked", nullptr}};
    setRules("org.example.Blocked", {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(newProcessFlow(60, "/bin/cat", "org.example.Blocked"), FlowVerdict::block);
    const auto cat = *ExecutableFile::at("/bin/cat");
    EXPECT_EQ(last().blockedExecutables.count(cat), 1u);
    // A later attribution finds that it works for an application that is not blocked.
    onModel([&] {
        auto& model = engine->model();
        const auto process = model.processMap.at(60);
        model.bundleMap.at(otherPath)->add(process);
        model.processMoved(process);
    });
    EXPECT_EQ(last().blockedExecutables.count(cat), 0u);
}

// Another process of a blocked program costs what it adds: the rules in force
// are not computed and written again for it, neither is its unit's.
TEST_F(KernelPolicyFeedTest, AnotherProcessOfABlockedApplicationIsAddedNotRewritten) {
    coalescing->byIdentifier["org.example.Looped"] = {{"org.example.Looped", "org.example.Looped", nullptr}};
    units[{61, "org.example.Looped"}] = 611;
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    setRules("org.example.Looped", {makeRule(2, RuleVerdict::block)});
    EXPECT_EQ(newProcessFlow(60, "/bin/cat", "org.example.Looped"), FlowVerdict::block);
    const int replaced = (engine->modelQueue()->flush(), policy->replaced());
    for (pid_t pid = 131; pid < 141; ++pid) EXPECT_EQ(newProcessFlow(pid, blockedPath), FlowVerdict::block);
    EXPECT_EQ(newProcessFlow(61, "/bin/cat", "org.example.Looped"), FlowVerdict::block) << "a new launch, a new unit";
    EXPECT_EQ(newProcessFlow(62, "/bin/cat", "org.example.Looped"), FlowVerdict::block) << "no unit of its own";
    engine->modelQueue()->flush();
    EXPECT_EQ(policy->replaced(), replaced) << "nothing in force was rewritten";
    const auto added = policy->added();
    ASSERT_EQ(added.size(), 12u);
    for (pid_t pid = 131; pid < 141; ++pid) {
        EXPECT_EQ(added[pid - 131].blockedProcesses, (Processes{{{pid, 1}, blockedPath}}));
        EXPECT_TRUE(added[pid - 131].blockedCgroups.empty());
        EXPECT_TRUE(added[pid - 131].blockedExecutables.empty());
    }
    EXPECT_EQ(added[10].blockedCgroups, std::set<std::uint64_t>{611});
    EXPECT_EQ(added[11].blockedProcesses, (Processes{{{62, 1}, "org.example.Looped"}}));
    EXPECT_TRUE(added[11].blockedCgroups.empty());
    const auto rules = last();
    EXPECT_EQ(rules.blockedProcesses.size(), 14u) << "the rules in force hold every one";
    EXPECT_EQ(rules.blockedCgroups, std::set<std::uint64_t>{611});
    // A rule change computes them from the model again: the same.
    setRules("/bin/echo", {makeRule(3, RuleVerdict::block)});
    EXPECT_EQ(last().blockedProcesses, rules.blockedProcesses);
    EXPECT_EQ(last().blockedCgroups, rules.blockedCgroups);
}

// A rule on an application's identity refuses its units and processes, and its
// own program; never a shell, interpreter or launcher its entry starts with, nor
// a program other installed applications run too.
TEST_F(KernelPolicyFeedTest, ARuleOnAnIdentityRefusesNoProgramOthersRunToo) {
    testing::TempDir dir;
    const auto python = dir.path() / "python3.11";
    const auto own = dir.path() / "editor";
    const auto shared = dir.path() / "suite";
    for (const auto& program : {python, own, shared}) {
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    const auto applications = dir.path() / "applications";
    std::filesystem::create_directories(applications);
    const auto entry = [&](const std::string& id, const std::string& exec) {
        std::ofstream(applications / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nName=" << id
                                                         << "\nExec=" << exec << "\n";
    };
    entry("org.example.Script", python.string() + " /opt/script/main.py %U");
    entry("org.example.Shell", "/bin/sh -c \"exec /opt/thing/run\"");
    entry("org.example.Env", "env GDK_BACKEND=x11 /opt/thing/run");
    entry("org.example.Writer", shared.string() + " --writer");
    entry("org.example.Sheet", shared.string() + " --sheet");
    entry("org.example.Editor", own.string() + " %F");
    ApplicationDirectory::install(std::make_shared<LinuxApplicationDirectory>(std::vector<std::filesystem::path>{applications}));
    struct Case {
        const char* key;
        std::optional<std::filesystem::path> refused;
    };
    const Case cases[] = {
        {"org.example.Script", std::nullopt}, {"org.example.Shell", std::nullopt},
        {"org.example.Env", std::nullopt},    {"org.example.Writer", std::nullopt},
        {"org.example.Editor", own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setRules(c.key, {makeRule(1, RuleVerdict::block)});
        const auto rules = last();
        std::set<ExecutableFile> expected;
        std::set<std::string> paths;
        if (c.refused) {
            expected.insert(*ExecutableFile::at(*c.refused));
            paths.insert(std::filesystem::canonical(*c.refused).string());
        }
        EXPECT_EQ(rules.blockedExecutables, expected);
        EXPECT_EQ(rules.blockedPaths, paths);
        EXPECT_EQ(rules.blockedUnitIdentities, std::set<std::string>{c.key}) << "its units stay refused";
        setRules(c.key, {});
    }

    // Its process runs the shell: refused as a process, the shell stays free.
    coalescing->byIdentifier["org.example.Shell"] = {{"org.example.Shell", "org.example.Shell", nullptr}};
    setRules("org.example.Shell", {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(newProcessFlow(60, "/bin/sh", "org.example.Shell"), FlowVerdict::block);
    EXPECT_EQ(newProcessFlow(61, "/bin/cat", "org.example.Shell"), FlowVerdict::block);
    const auto rules = last();
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{*ExecutableFile::at("/bin/cat")}) << "its own helper";
    EXPECT_EQ(rules.blockedProcesses, (Processes{{{60, 1}, "org.example.Shell"}, {{61, 1}, "org.example.Shell"}}));
    ApplicationDirectory::install(nullptr);
}

// The system's look-up of programs others run too.
TEST(KernelPolicySharedPrograms, ShellsInterpretersAndLaunchersAreShared) {
    const auto lookups = KernelPolicyFeed::Lookups::system();
    for (const char* path : {"/bin/sh", "/usr/bin/python3.11", "/usr/bin/env", "/usr/lib/jvm/bin/java", "/usr/bin/wine64",
                             "/usr/bin/flatpak", "/usr/bin/perl5.36.0", "/snap/bin/../../usr/bin/snap"})
        EXPECT_TRUE(lookups.sharedProgram(path)) << path;
    for (const char* path : {"/bin/cat", "/opt/editor/editor", "/usr/bin/shotwell", "/usr/bin/javascript-tool"})
        EXPECT_FALSE(lookups.sharedProgram(path)) << path;
}

// The system's unit look-up on a real cgroup that a sandbox would have made.
TEST(KernelPolicyUnitLookup, NamesOnlyAUnitMadeForTheApplication) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root: run the test as root";
    const auto mount = cgroup2Mount();
    if (!mount) GTEST_SKIP() << "no cgroup2 hierarchy is mounted";
    const auto top = *mount / ("kestovar-unit-test-" + std::to_string(::getpid()));
    const auto unit = top / "app-flatpak-org.example.Sandboxed-4242.scope";
    std::error_code error;
    if (!std::filesystem::create_directories(unit, error)) GTEST_SKIP() << "cannot make a cgroup: " << error.message();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string procs = (unit / "cgroup.procs").string();
        const int fd = ::open(procs.c_str(), O_WRONLY);
        const bool moved = fd >= 0 && ::write(fd, "0", 1) == 1;
        const char byte = moved ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char moved = 0;
    ASSERT_EQ(::read(ready[0], &moved, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    struct ::stat folder {};
    ASSERT_EQ(::stat(unit.c_str(), &folder), 0);
    const auto lookups = KernelPolicyFeed::Lookups::system(*mount);
    if (moved == 'y') {
        EXPECT_EQ(lookups.unitCgroup(child, "org.example.Sandboxed"), static_cast<std::uint64_t>(folder.st_ino));
        EXPECT_EQ(lookups.unitCgroup(child, "org.example.Other"), std::nullopt) << "another application's unit";
    }
    EXPECT_EQ(lookups.unitCgroup(::getpid(), "org.example.Sandboxed"), std::nullopt) << "not in that unit";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::filesystem::remove(unit, error);
    std::filesystem::remove(top, error);
    EXPECT_EQ(moved, 'y') << "the child could not join the cgroup";
}

}  // namespace
}  // namespace kestovar::test
