// The process cache and the tree over this machine's /proc, with a child
// process and a grandchild that run a program copied into a temporary folder,
// started by this test or by an application started as a desktop would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "extension/attribution/ProcessInfoCache.h"
#include "extension/attribution/ProductionAttributionSources.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"
#include "tests/platform/process/TestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar::attribution {
namespace {

namespace fs = std::filesystem;

class RealProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = fs::canonical(folder.path()) / "kestovar-probe";
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                ::execl(program.c_str(), "kestovar-probe", "300", nullptr);
                ::_exit(127);
            }
            (void)!::write(fds[1], &grandchild, sizeof grandchild);
            ::execl(program.c_str(), "kestovar-probe", "300", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
        ::close(fds[0]);
        // Both have run exec once their executable is the copy.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const Pid& system = Pid::system();
        while ((system.path(child) != program.string() || system.path(grandchild) != program.string()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void TearDown() override {
        // The grandchild first: its parent still lives to take it back, and is reaped here.
        if (grandchild > 0) ::kill(grandchild, SIGKILL);
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    testing::ScopedTempDir folder;
    fs::path program;
    pid_t child = -1;
    pid_t grandchild = -1;
};

TEST_F(RealProcessTest, TheCacheNamesTheChildAndGrandchild) {
    ProcessInfoCache cache;
    EXPECT_EQ(cache.path(child), program.string());
    EXPECT_EQ(cache.path(grandchild), program.string());
    EXPECT_EQ(cache.parent(child), ::getpid());
    EXPECT_EQ(cache.parent(grandchild), child);
    const pid_t top = Pid::system().topAncestor(::getpid());
    EXPECT_EQ(cache.topAncestor(grandchild), top);
    EXPECT_EQ(cache.topAncestor(child), top);
    EXPECT_EQ(cache.startTime(child), Pid::system().identity(child)->startTicks);
    EXPECT_EQ(cache.identity(grandchild), Pid::system().identity(grandchild));
}

TEST_F(RealProcessTest, AWarmProcessIsNotReadAgain) {
    ProcessInfoCache cache;
    ASSERT_TRUE(cache.startTime(grandchild));
    const auto reads = cache.reads();
    for (int flow = 0; flow < 100; ++flow) {
        EXPECT_TRUE(cache.startTime(grandchild));
    }
    EXPECT_EQ(cache.reads(), reads);
}

TEST_F(RealProcessTest, AnEndedProcessIsNotAnsweredFromTheCache) {
    ProcessInfoCache cache;
    ASSERT_EQ(cache.path(grandchild), program.string());
    ::kill(grandchild, SIGKILL);
    // Until the child reaps it the pid stays taken by the dead process: never reused meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cache.startTime(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(cache.startTime(grandchild), std::nullopt);
    EXPECT_EQ(cache.path(grandchild), std::nullopt);
}

// An application as a desktop starts it: the process that starts it ends at once, so the service manager
// (or init) adopts it and it is the top of its own chain whoever runs the test. The test's own top
// ancestor will not do: through sudo or ssh it is another user's process, whose executable cannot be read.
// The application runs a child that runs a grandchild, both the probe.
class LaunchedApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto base = fs::canonical(folder.path());
        application = base / "kestovar-application";
        program = base / "kestovar-probe";
        for (const auto& copy : {application, program}) {
            fs::copy_file("/bin/sleep", copy);
            fs::permissions(copy, fs::perms::owner_all);
        }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            ::close(fds[0]);
            const pid_t launched = ::fork();
            if (launched == 0) {
                const pid_t middle = ::fork();
                if (middle == 0) {
                    const pid_t last = ::fork();
                    if (last == 0) {
                        ::execl(program.c_str(), "kestovar-probe", "300", nullptr);
                        ::_exit(127);
                    }
                    const pid_t pids[2] = {::getpid(), last};
                    (void)!::write(fds[1], pids, sizeof pids);
                    ::execl(program.c_str(), "kestovar-probe", "300", nullptr);
                    ::_exit(127);
                }
                ::execl(application.c_str(), "kestovar-application", "300", nullptr);
                ::_exit(127);
            }
            (void)!::write(fds[1], &launched, sizeof launched);
            ::_exit(0);
        }
        ::close(fds[1]);
        pid_t pids[3] = {-1, -1, -1};
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(pids);
        for (ssize_t n; got < sizeof pids && (n = ::read(fds[0], bytes + got, sizeof pids - got)) > 0;)
            got += std::size_t(n);
        ::close(fds[0]);
        ::waitpid(starter, nullptr, 0);
        launcher = pids[0];
        child = pids[1];
        grandchild = pids[2];
        ASSERT_EQ(got, sizeof pids);
        const Pid& system = Pid::system();
        ASSERT_TRUE(kestovar::testing::eventually([&] {
            return system.path(launcher) == application.string() && system.path(child) == program.string() &&
                   system.path(grandchild) == program.string();
        }));
        const pid_t adopter = system.parent(launcher);
        if (adopter > 1 && !system.isServiceManager(adopter))
            GTEST_SKIP() << "the started application was adopted by " << system.path(adopter).value_or("?")
                         << " (pid " << adopter
                         << "), a subreaper that is not a service manager: it is not the top of its chain";
    }
    void TearDown() override {
        // Not this process's children: whoever adopted them reaps them, and the test waits for that.
        const Pid& system = Pid::system();
        std::vector<ProcessKey> killed;
        for (const pid_t pid : {grandchild, child, launcher}) {
            if (pid <= 0) continue;
            if (const auto identity = system.identity(pid)) killed.push_back(*identity);
            ::kill(pid, SIGKILL);
        }
        const auto running = [&](const ProcessKey& key) { return system.isRunning(key); };
        kestovar::testing::eventually([&] { return std::none_of(killed.begin(), killed.end(), running); });
    }

    testing::ScopedTempDir folder;
    fs::path application;
    fs::path program;
    pid_t launcher = -1;
    pid_t child = -1;
    pid_t grandchild = -1;
};

TEST_F(LaunchedApplicationTest, AFlowOfTheGrandchildJoinsTheBundleOfItsLaunchingAncestor) {
    ASSERT_EQ(Pid::system().topAncestor(grandchild), launcher);
    auto observerQueue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
    OverrideRepository::Options options;
    options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
        [] { return std::vector<RunningApplication>{}; }, observerQueue);
    DnsCache names;
    ProductionSourcesOptions production;
    production.repository = std::make_shared<const OverrideRepository>(std::nullopt, std::move(options));
    production.names = &names;
    auto queue = DispatchQueue::make("local.kestovar.test.FilterModelQueue");
    AppTreeModelMaster model(
        queue, std::make_shared<BackendAppBundle>("kestovar.group.rootBundle", "__RootBundle", "", nullptr),
        makeAttributionSources(std::move(production)));

    auto flow = std::make_shared<test::FakeSocketFlow>(1, grandchild);
    ASSERT_TRUE(model.handle(FilterEvent::newFlow, flow, std::nullopt, std::nullopt, nullptr).flow);
    const auto process = model.processMap.at(grandchild);
    EXPECT_EQ(process->path(), program.string());
    EXPECT_EQ(process->startTime, Pid::system().identity(grandchild)->startTicks);
    const auto own = process->parentBundle();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path(), program.string());
    ASSERT_TRUE(own->parent());
    EXPECT_EQ(own->parent()->path(), application.string());
    observerQueue->flush();
}

}  // namespace
}  // namespace kestovar::attribution
