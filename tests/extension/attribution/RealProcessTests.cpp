// The process cache and the tree over this machine's /proc, with a child
// process and a grandchild that run a program copied into a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "extension/attribution/ProcessInfoCache.h"
#include "extension/attribution/ProductionAttributionSources.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"
#include "tests/platform/process/TestSupport.h"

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

TEST_F(RealProcessTest, AFlowOfTheGrandchildJoinsTheBundleOfItsLaunchingAncestor) {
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
    EXPECT_EQ(own->parent()->path(), Pid::system().path(Pid::system().topAncestor(::getpid())));
    observerQueue->flush();
}

}  // namespace
}  // namespace kestovar::attribution
