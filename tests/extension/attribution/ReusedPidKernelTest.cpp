// On the real kernel: a one-shot sender exits, its pid is given to another
// program, and only then does the tree attribute the sender's flow. The flow
// is filed under the sender's own executable, with nothing of the program
// that holds its pid now.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "extension/attribution/ProcessInfoCache.h"
#include "extension/engine/FilterEngine.h"
#include "platform/netext/kernel/KernelFlowSource.h"
#include "tests/extension/model/AttributionFakes.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar {
namespace {

constexpr std::uint16_t reusedPidEchoPort = 7717;

// Keeps the new flows the kernel reports; the test hands them to the tree itself.
class ReusedPidFlowKeeper : public NEFilterDataProvider {
  public:
    void startFilter(StartCompletion completion) override { completion(std::nullopt); }
    void stopFilter(NEProviderStopReason, std::function<void()> completion) override { completion(); }
    NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow) override {
        {
            std::lock_guard lock(mutex_);
            flows_.push_back(std::dynamic_pointer_cast<NEFilterSocketFlow>(flow));
        }
        changed_.notify_all();
        return NEFilterNewFlowVerdict::allowVerdict();
    }
    std::shared_ptr<NEFilterSocketFlow> flowOf(pid_t pid) {
        std::unique_lock lock(mutex_);
        std::shared_ptr<NEFilterSocketFlow> found;
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& flow : flows_)
                if (flow && flow->sourceProcess().pid == pid) found = flow;
            return found != nullptr;
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<NEFilterSocketFlow>> flows_;
};

// /bin/sleep running under exactly `pid`, asked of the kernel for this one child:
// the machine's next pid is left as it is, so that no other program (a test running
// beside this one) is handed `pid` or any other pid out of turn.
class SleeperWithPid {
  public:
    explicit SleeperWithPid(pid_t pid) {
        pid_t wanted = pid;
        clone_args args{};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
        args.set_tid_size = 1;
        const long child = ::syscall(SYS_clone3, &args, sizeof args);
        if (child == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child != pid) {
            why_ = errno == EEXIST
                       ? "another process took pid " + std::to_string(pid) + " first"
                       : std::string("no child with a pid of its choosing: ") + std::strerror(errno);
            return;
        }
        child_ = pid;
        waitForExec();
    }
    ~SleeperWithPid() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    bool running() const { return child_ > 0; }
    const std::string& whyNot() const { return why_; }

  private:
    // Until the child runs sleep: /proc then says so of the pid.
    void waitForExec() const {
        const auto exe = "/proc/" + std::to_string(child_) + "/exe";
        testing::eventually([&] {
            std::error_code error;
            return std::filesystem::read_symlink(exe, error).filename() == "sleep";
        });
    }

    pid_t child_ = -1;
    std::string why_;
};

TEST(ReusedPidOnTheKernel, AnExitedSenderWhosePidIsReusedIsFiledUnderItsOwnExecutable) {
    if (::geteuid() != 0) GTEST_SKIP() << "The kernel flow source and pid reuse need root";
    testing::TestCgroup cgroup;
    testing::TestNetwork network;
    testing::EchoServer server(network.serverNamespace(), reusedPidEchoPort);
    auto keeper = std::make_shared<ReusedPidFlowKeeper>();
    auto source = KernelFlowSource::make({cgroup.path(), std::chrono::milliseconds(100)});
    ASSERT_FALSE(source->applySettings(NEFilterSettings::everyFlowToProvider()));
    source->start(keeper);

    const auto sender = testing::runClient(
        cgroup, network.clientNamespace(),
        {"udp-once", testing::TestNetwork::serverIPv4, std::to_string(reusedPidEchoPort), "16"});
    ASSERT_EQ(sender.status, 0);
    const auto flow = keeper->flowOf(sender.pid);
    source->stop();
    ASSERT_TRUE(flow);
    SleeperWithPid sleeper(sender.pid);
    if (!sleeper.running()) GTEST_SKIP() << sleeper.whyNot();
    std::error_code error;
    ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(sender.pid) + "/exe", error).filename(),
              "sleep");

    AttributionSources sources;
    sources.processes = std::make_shared<attribution::ProcessInfoCache>();
    sources.coalescing = std::make_shared<test::FakeCoalescing>();
    auto engine = FilterEngine::make({}, sources);
    engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
    const std::string senderPath = testing::clientProgram().string();
    engine->modelQueue()->sync([&] {
        const auto& processes = engine->model().processMap;
        ASSERT_TRUE(processes.contains(sender.pid));
        const auto& process = processes.at(sender.pid);
        EXPECT_EQ(process->path(), senderPath);
        ASSERT_TRUE(process->parentBundle());
        const std::string key = process->parentBundle()->uniqueKey();
        EXPECT_EQ(key.rfind(senderPath, 0), 0u) << key;
        for (const auto& [bundleKey, bundle] : engine->model().bundleMap)
            EXPECT_EQ(bundleKey.find("sleep"), std::string::npos) << bundleKey;
    });
    engine->stop();
}

}  // namespace
}  // namespace kestovar
