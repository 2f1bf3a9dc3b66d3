// What the filter spends on a new process of a blocked application against one
// of an allowed application, with N real processes of both running (sleeping
// copies of /bin/sleep started by the benchmark, each known to the engine):
// each round starts one new real process of each, and times the CPU the filter
// program uses (all its threads) from the new process's first flow until the
// engine and the kernel policy have taken it. The feed is the real one on the
// system's look-ups; as root the kernel side is the real kernel flow source
// attached to a cgroup of its own (maps written, processes marked), else a
// policy that keeps the rules as the source would. Reports the medians
// ("blocked_cpu_us", "allowed_cpu_us"), their ratio ("blocked_per_allowed", at
// most 5 wanted, at 200 and at 2,000 processes alike) and the policy rewrites and
// additions per blocked process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "extension/engine/FilterEngine.h"
#include "platform/netext/FlowSource.h"
#include "platform/netext/kernel/KernelFlowSource.h"
#include "platform/process/ProcessIdentity.h"
#include "tests/extension/model/AttributionFakes.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace kestovar {
namespace {

class NewProcessBenchProvider : public NEFilterDataProvider {
  public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
};

// Keeps the rules as the kernel source does, and counts how they changed.
class KeepingKernelPolicy : public KernelPolicy {
  public:
    void applyKernelPolicy(const KernelPolicyRules& rules) override {
        std::lock_guard lock(mutex_);
        rules_ = rules;
        ++replaced;
    }
    void addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules&) override {
        std::lock_guard lock(mutex_);
        rules_.blockedProcesses.insert(added.blockedProcesses.begin(), added.blockedProcesses.end());
        rules_.blockedApplications.insert(added.blockedApplications.begin(), added.blockedApplications.end());
        rules_.blockedCgroups.insert(added.blockedCgroups.begin(), added.blockedCgroups.end());
        ++additions;
    }
    std::atomic<int> replaced{0}, additions{0};

  private:
    std::mutex mutex_;
    KernelPolicyRules rules_;
};

// The kernel source and the policy counts, whichever takes the rules.
class CountingKernelPolicy : public KernelPolicy {
  public:
    explicit CountingKernelPolicy(std::shared_ptr<KernelPolicy> inner) : inner_(std::move(inner)) {}
    void applyKernelPolicy(const KernelPolicyRules& rules) override {
        ++replaced;
        inner_->applyKernelPolicy(rules);
    }
    void addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules& whole) override {
        ++additions;
        inner_->addToKernelPolicy(added, whole);
    }
    std::atomic<int> replaced{0}, additions{0};

  private:
    std::shared_ptr<KernelPolicy> inner_;
};

std::shared_ptr<Rule> blockEveryFlow() {
    return std::make_shared<Rule>(test::uuid(1), RuleVerdict::block, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

double processCpuMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct NewProcessSetup {
    explicit NewProcessSetup(int processes) {
        for (const auto* copy : {&blockedProgram, &allowedProgram}) {
            std::filesystem::copy_file("/bin/sleep", *copy);
            std::filesystem::permissions(*copy, std::filesystem::perms::owner_all);
        }
        if (::geteuid() == 0) {
            try {
                cgroup.emplace();
                source = KernelFlowSource::make({cgroup->path(), std::chrono::milliseconds(1000)});
                if (source->applySettings(NEFilterSettings::everyFlowToProvider())) source.reset();
                else source->start(provider);
            } catch (const std::exception&) {
                source.reset();
            }
        }
        policy = std::make_shared<CountingKernelPolicy>(source ? std::shared_ptr<KernelPolicy>(source)
                                                               : std::make_shared<KeepingKernelPolicy>());
        auto sources = fakes.sources();
        sources.names = nullptr;
        engine = FilterEngine::make(provider, sources, [](EncodedUpdates, bool) {});
        engine->enabled = true;
        engine->modelQueue()->sync([&] { engine->setKernelPolicy(policy); });
        engine->modelQueue()->sync([&] {
            engine->applyRuleSet({{blockedProgram.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
        });
        // Half of them run the blocked program: known to the engine, each with a flow.
        for (int i = 0; i < processes; ++i) closedFlowOf(start(i % 2 == 0));
    }
    ~NewProcessSetup() {
        engine->stop();
        if (source) source->stop();
        for (pid_t pid : children) ::kill(pid, SIGKILL);
        for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    }

    // A new real process of one program, known to the fake process table.
    pid_t start(bool blocked) {
        const std::string program = (blocked ? blockedProgram : allowedProgram).string();
        char seconds[] = "3600";
        char* argv[] = {const_cast<char*>(program.c_str()), seconds, nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
        children.push_back(pid);
        const auto identity = Pid::system().identity(pid);
        engine->modelQueue()->sync(
            [&] { fakes.processes->table[pid] = test::FakeProcess{program, std::nullopt, std::nullopt, std::nullopt,
                                                                  identity ? identity->startTicks : 1}; });
        return pid;
    }
    std::shared_ptr<NEFilterSocketFlow> flowOf(pid_t pid) {
        NEFilterSocketFlow::Properties properties;
        properties.socketCookie = ++cookie;
        properties.sourceProcess.pid = pid;
        properties.sourceProcess.startTime = fakes.processes->table[pid].startTime;
        properties.localEndpoint = NWHostEndpoint{"192.168.1.20", std::to_string(40000 + cookie % 20000)};
        properties.remoteEndpoint = NWHostEndpoint{"93.184.216.34", "443"};
        return NEFilterSocketFlow::make(std::move(properties));
    }
    void closedFlowOf(pid_t pid) {
        auto flow = flowOf(pid);
        engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
        engine->handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 0, 0);
        engine->modelQueue()->flush();
    }
    // The filter's CPU for the first flow of a new process, until the engine and the policy took it.
    double firstFlowCpu(bool blocked, FlowVerdict& verdict) {
        const pid_t pid = start(blocked);
        auto flow = flowOf(pid);
        const double before = processCpuMicroseconds();
        verdict = engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
        engine->modelQueue()->flush();
        if (source) source->flush();
        const double used = processCpuMicroseconds() - before;
        engine->handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 0, 0);
        return used;
    }

    testing::TempDir programs;
    std::filesystem::path blockedProgram = programs.path() / "blocked_tool";
    std::filesystem::path allowedProgram = programs.path() / "allowed_tool";
    test::AttributionFakes fakes;
    std::optional<testing::TestCgroup> cgroup;
    std::shared_ptr<NewProcessBenchProvider> provider = std::make_shared<NewProcessBenchProvider>();
    std::shared_ptr<KernelFlowSource> source;
    std::shared_ptr<CountingKernelPolicy> policy;
    std::shared_ptr<FilterEngine> engine;
    std::vector<pid_t> children;
    std::uint64_t cookie = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// One new process of each in turn, so that both see the same machine.
void BM_NewProcessOfABlockedApplication(benchmark::State& state) {
    NewProcessSetup setup(static_cast<int>(state.range(0)));
    const int replacedBefore = setup.policy->replaced.load();
    const int additionsBefore = setup.policy->additions.load();
    std::vector<double> blocked, allowed;
    FlowVerdict blockedVerdict = FlowVerdict::block, allowedVerdict = FlowVerdict::allow;
    for (auto _ : state) {
        allowed.push_back(setup.firstFlowCpu(false, allowedVerdict));
        blocked.push_back(setup.firstFlowCpu(true, blockedVerdict));
    }
    if (blockedVerdict != FlowVerdict::block || allowedVerdict != FlowVerdict::allow)
        state.SkipWithError("unexpected verdict");
    const double blockedMedian = median(blocked), allowedMedian = median(allowed);
    state.counters["kernel_source"] = setup.source ? 1 : 0;
    state.counters["blocked_cpu_us"] = blockedMedian;
    state.counters["allowed_cpu_us"] = allowedMedian;
    state.counters["blocked_per_allowed"] = allowedMedian > 0 ? blockedMedian / allowedMedian : 0;
    const double rounds = static_cast<double>(std::max<std::size_t>(blocked.size(), 1));
    state.counters["rewrites_per_blocked"] = (setup.policy->replaced.load() - replacedBefore) / rounds;
    state.counters["additions_per_blocked"] = (setup.policy->additions.load() - additionsBefore) / rounds;
}
BENCHMARK(BM_NewProcessOfABlockedApplication)->Arg(200)->Arg(2000)->Iterations(300)->UseRealTime();

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
