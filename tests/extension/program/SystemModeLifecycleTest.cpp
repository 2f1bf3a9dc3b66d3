// The filter program in system mode as it starts and ends (root): one program
// at a time, a filter that cannot start ends the program, SIGTERM ends it in
// every state, and a program killed outright leaves neither its nft table nor a
// socket that blocks the next start. Each program runs in a network namespace
// of the test's own and hooks a test cgroup.
#include <bpf/bpf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "extension/program/RootLogKeeper.h"
#include "extension/program/RootOutput.h"
#include "extension/program/SystemMode.h"
#include "messaging/status/MachServiceName.h"
#include "platform/sysext/RunMode.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"
#include "tests/platform/netext/nflog/NftListing.h"
#include "tests/support/ChildEnvironment.h"

namespace kestovar {
namespace {

using namespace program_test;
using ::testing::HasSubstr;

// The cgroup hooks the flow programs attach to.
constexpr bpf_attach_type kLifecycleHooks[] = {
    BPF_CGROUP_INET_SOCK_CREATE, BPF_CGROUP_INET_SOCK_RELEASE, BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_INET6_CONNECT,
    BPF_CGROUP_UDP4_SENDMSG,     BPF_CGROUP_UDP6_SENDMSG,      BPF_CGROUP_INET_EGRESS,   BPF_CGROUP_INET_INGRESS,
};

// How a run ended, in words for failure messages.
std::string lifecycleEnding(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class SystemModeLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "system mode and the kernel flow source need root: run the test as root";
        try {
            cgroup.emplace();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the test cgroup cannot be made: " << error.what();
        }
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) == 0) netns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        if (netns < 0) GTEST_SKIP() << "cannot make a network namespace";
        const auto installed = sandbox.root() / "SystemExtensions" / kExtensionId;
        std::filesystem::create_directories(installed.parent_path());
        std::filesystem::copy(KESTOVAR_EXTENSION_BUNDLE_DIR, installed, std::filesystem::copy_options::recursive);
        programPath = installed / "Contents" / "bin" / kExtensionId;
        socketPath = std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
                     (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
        installApplicationModelFactory();
    }
    void TearDown() override {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (netns >= 0) ::close(netns);
        // What a killed program leaves in the machine's lock folder (a program that ends removes its own).
        std::error_code ignored;
        if (cgroup) std::filesystem::remove(instanceLockFile(cgroup->path()), ignored);
        std::filesystem::remove(kMachineLockFolder, ignored);  // only when nothing else is in it
    }

    // Starts the program as a system-mode start runs it, in the test's namespace; `adjust` changes its
    // environment, `prepare` runs in the child just before the program replaces it (async-signal-safe
    // calls only: see ChildEnvironment). Its log goes to logOf(pid).
    pid_t start(const std::function<void()>& prepare = {}, const char* extraArgument = nullptr,
                const std::function<void(testing::ChildEnvironment&)>& adjust = {}) {
        const std::string log = (sandbox.root() / ("program-" + std::to_string(started++) + ".log")).string();
        testing::ChildEnvironment environment;
        environment.set("KESTOVAR_KERNEL_CGROUP", cgroup->path().string())
            .unset("KESTOVAR_FLOW_SCENARIO")
            .unset("KESTOVAR_LOG_QUIET");
        if (adjust) adjust(environment);
        char** envp = environment.envp();
        const std::string program = programPath.string();
        std::vector<const char*> argv{program.c_str(), kSystemModeArgument, kFilterUserArgument, "0"};
        if (extraArgument) argv.push_back(extraArgument);
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setns(netns, CLONE_NEWNET) != 0) _exit(126);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            if (prepare) prepare();
            ::execve(argv[0], const_cast<char* const*>(argv.data()), envp);
            _exit(127);
        }
        logs[pid] = log;
        running.push_back(pid);
        return pid;
    }
    // The log a root program keeps in root's state folder when its start gave it somewhere else to write.
    static std::filesystem::path rootLogFile() { return systemStateDirectory() / kRootLogFile; }
    static std::string rootLog() {
        std::ifstream file(rootLogFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string logOf(pid_t pid) {
        std::ifstream file(logs[pid]);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Its wait status once it has ended; none when it runs on past the tests' patience (then it is killed).
    std::optional<int> waitForEnd(pid_t pid) {
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        std::erase(running, pid);
        if (ended) return status;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }

    // Whether a client reaches the service now (a stale socket file refuses).
    bool listening() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return reached;
    }
    // The flow programs attached to the test cgroup, by every program that runs.
    int attachedPrograms() const {
        const int fd = ::open(cgroup->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int count = 0;
        for (auto hook : kLifecycleHooks) {
            __u32 programs = 0;
            if (bpf_prog_query(fd, hook, 0, nullptr, nullptr, &programs) == 0) count += static_cast<int>(programs);
        }
        ::close(fd);
        return count;
    }
    // A program that runs: it serves, and its filter has started (the programs are attached
    // before the provider's start completes).
    void waitUntilFiltering(pid_t pid) {
        ASSERT_TRUE(eventually([&] { return listening() && logOf(pid).find("Will call start completion handler") != std::string::npos; }))
            << "the program does not serve with its filter started:\n" << logOf(pid);
        ASSERT_GT(attachedPrograms(), 0) << logOf(pid);
    }
    // The one child of `pid`, or 0.
    static pid_t onlyChildOf(pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> children;
        for (pid_t child = 0; file >> child;) children.push_back(child);
        return children.size() == 1 ? children.front() : 0;
    }
    // How many tables named as ours the test's namespace holds.
    int ourTables() {
        int count = -1;
        std::thread([&] {
            if (::setns(netns, CLONE_NEWNET) == 0) count = testing::nftTablesNamed("kestovar");
        }).join();
        return count;
    }

    Sandbox sandbox;
    std::optional<testing::TestCgroup> cgroup;
    int netns = -1;
    std::filesystem::path programPath;
    std::filesystem::path socketPath;
    std::vector<pid_t> running;
    std::map<pid_t, std::string> logs;
    int started = 0;
};

TEST_F(SystemModeLifecycle, ASecondProgramSaysWhoRunsAndLeavesTheFirstWhole) {
    const pid_t first = start();
    waitUntilFiltering(first);
    const int attached = attachedPrograms();
    EXPECT_EQ(ourTables(), 1);

    const pid_t second = start();
    const auto ended = waitForEnd(second);
    ASSERT_TRUE(ended) << "the second program runs on:\n" << logOf(second);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << lifecycleEnding(*ended);
    EXPECT_THAT(logOf(second), HasSubstr("another filter program runs: process " + std::to_string(first) + " holds "));

    // The first still serves, with one set of programs and one table.
    EXPECT_EQ(attachedPrograms(), attached);
    EXPECT_EQ(ourTables(), 1);
    MirrorClient app;
    EXPECT_EQ(app.switchOn(), "");
    EXPECT_EQ(::kill(first, 0), 0) << "the first program ended";
}

TEST_F(SystemModeLifecycle, ASecondProgramWithFoldersOfItsOwnStillFindsTheFirst) {
    const pid_t first = start();
    waitUntilFiltering(first);
    const int attached = attachedPrograms();

    const std::string elsewhere = (sandbox.root() / "another-start").string();
    const pid_t second = start({}, nullptr, [elsewhere](testing::ChildEnvironment& environment) {
        environment.set("KESTOVAR_RUNTIME_DIR", elsewhere + "/runtime").set("KESTOVAR_STATE_DIR", elsewhere + "/state");
    });
    const auto ended = waitForEnd(second);
    ASSERT_TRUE(ended) << "the second program runs on:\n" << logOf(second);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << lifecycleEnding(*ended);
    EXPECT_THAT(logOf(second), HasSubstr("another filter program runs: process " + std::to_string(first) + " holds "));
    EXPECT_EQ(attachedPrograms(), attached) << "the second program hooked the cgroup as well:\n" << logOf(second);
    EXPECT_EQ(::kill(first, 0), 0) << "the first program ended";
}

TEST_F(SystemModeLifecycle, AProgramGivenAPipeWritesNothingIntoItAndOutlivesItsReader) {
    struct Case {
        const char* name;
        bool readerGoneBeforeTheStart;
    };
    const std::vector<Case> cases = {
        {"the reader reads on", false},
        {"the reader went away before the start", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startsBefore = [] {
            const std::string log = rootLog();
            std::size_t count = 0;
            for (auto at = log.find("Will call start completion handler"); at != std::string::npos;
                 at = log.find("Will call start completion handler", at + 1))
                ++count;
            return count;
        };
        const std::size_t filteringBefore = startsBefore();
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        const int writer = ends[1];
        int reader = ends[0];
        if (c.readerGoneBeforeTheStart) {
            ::close(reader);
            reader = -1;
        }
        const pid_t pid = start([writer] {
            ::dup2(writer, STDOUT_FILENO);
            ::dup2(writer, STDERR_FILENO);
        });
        ::close(writer);
        ASSERT_TRUE(eventually([&] { return listening() && startsBefore() > filteringBefore; }))
            << "the program does not filter:\n" << rootLog();
        if (reader >= 0) {
            char text[4096];
            const ssize_t n = ::read(reader, text, sizeof text);
            // The program holds the pipe no more: it reads as ended, with nothing written into it.
            EXPECT_EQ(n, 0) << "the program still writes to the pipe: "
                            << (n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::strerror(errno));
            ::close(reader);  // and a reader that goes away now ends nothing either
        }
        ::kill(pid, SIGTERM);
        const auto ended = waitForEnd(pid);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << lifecycleEnding(*ended);
        EXPECT_THAT(rootLog(), HasSubstr("Run loop exited"));
        struct stat st {};
        ASSERT_EQ(::stat(rootLogFile().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0600)
            << "the log is readable by others: " << std::oct << st.st_mode;
    }
}

// How many programs the root log saw start their filter.
std::size_t filterStartsIn(const std::string& log) {
    std::size_t count = 0;
    for (auto at = log.find("Will call start completion handler"); at != std::string::npos;
         at = log.find("Will call start completion handler", at + 1))
        ++count;
    return count;
}

// Output that is no place of root's alone: the program keeps its own log.
void outputToDevNull() {
    const int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
}

TEST_F(SystemModeLifecycle, ARefusedSecondStartLeavesTheRunningProgramsLogAndTheEarlierOneInPlace) {
    const std::size_t before = filterStartsIn(rootLog());
    // The running program looks at its log's size only long after the test.
    const pid_t first = start(outputToDevNull, nullptr, [](testing::ChildEnvironment& environment) {
        environment.set(RootLogKeeper::kCheckPeriodVariable, "3600");
    });
    ASSERT_TRUE(eventually([&] { return listening() && filterStartsIn(rootLog()) > before; }))
        << "the program does not filter:\n" << rootLog();
    // The running program's log has grown past the size at which a start sets it aside, and an earlier one was kept.
    const std::string old = rootLogFile().string() + ".old";
    {
        std::ofstream(old) << "the earlier log\n";
        std::ofstream grow(rootLogFile(), std::ios::app);
        grow << std::string(static_cast<std::size_t>(kRootLogKeptBytes) + 1, '.') << "\n";
    }
    struct stat running {};
    ASSERT_EQ(::stat(rootLogFile().c_str(), &running), 0);

    const pid_t second = start(outputToDevNull);
    const auto ended = waitForEnd(second);
    ASSERT_TRUE(ended) << "the second program runs on";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << lifecycleEnding(*ended);

    struct stat now {};
    ASSERT_EQ(::stat(rootLogFile().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, running.st_ino) << "the refused start set the running program's log aside";
    std::ifstream oldFile(old);
    std::stringstream oldText;
    oldText << oldFile.rdbuf();
    EXPECT_TRUE(oldText.str() == "the earlier log\n")
        << "the earlier log was lost: " << old << " holds " << oldText.str().size() << " bytes";
    // The running program writes on into the log of that name.
    ::kill(first, SIGTERM);
    ASSERT_TRUE(waitForEnd(first));
    const std::string log = rootLog();
    EXPECT_THAT(log.substr(log.size() > 4096 ? log.size() - 4096 : 0), HasSubstr("Run loop exited"));
    EXPECT_THAT(log, HasSubstr("another filter program runs: process " + std::to_string(first) + " holds "));
}

// A program that runs for months on a busy machine keeps one earlier log and a
// current one: past the limit, the running program sets its log aside and writes on into a new one.
TEST_F(SystemModeLifecycle, ARunningProgramSetsItsGrownLogAsideAndWritesOnIntoANewOne) {
    const std::size_t before = filterStartsIn(rootLog());
    const pid_t program = start(outputToDevNull, nullptr, [](testing::ChildEnvironment& environment) {
        environment.set(RootLogKeeper::kCheckPeriodVariable, "0.2");
    });
    ASSERT_TRUE(eventually([&] { return listening() && filterStartsIn(rootLog()) > before; }))
        << "the program does not filter:\n" << rootLog();
    const std::string old = rootLogFile().string() + ".old";
    std::filesystem::remove(old);
    {
        std::ofstream grow(rootLogFile(), std::ios::app);
        grow << std::string(static_cast<std::size_t>(kRootLogKeptBytes) + 1, '.') << "\n";
    }
    ASSERT_TRUE(eventually([&] {
        struct stat st {};
        return ::stat(old.c_str(), &st) == 0 && st.st_size > kRootLogKeptBytes;
    })) << "the running program kept its grown log";
    EXPECT_LT(std::filesystem::file_size(rootLogFile()), static_cast<std::uintmax_t>(kRootLogKeptBytes));
    ::kill(program, SIGTERM);
    ASSERT_TRUE(waitForEnd(program));
    EXPECT_THAT(rootLog(), HasSubstr("Run loop exited")) << "the program did not write on into the new log";
    std::filesystem::remove(old);
}

TEST_F(SystemModeLifecycle, AFileOthersCanReadOrReachByAnotherNameGetsNoLineOfTheProgram) {
    struct Case {
        const char* name;
        mode_t mode;
        bool secondName;
    };
    const Case cases[] = {
        {"readable by all", 0644, false},
        {"readable by its group", 0640, false},
        {"root's alone, with a second name", 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string given = (sandbox.root() / ("given-" + std::to_string(started) + ".log")).string();
        if (c.secondName) {
            std::ofstream(given).flush();
            std::filesystem::create_hard_link(given, given + ".link");
        }
        const std::size_t before = filterStartsIn(rootLog());
        const pid_t pid = start([&given, &c] {
            const int out = ::open(given.c_str(), O_WRONLY | O_CREAT | O_APPEND, c.mode);
            ::fchmod(out, c.mode);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        });
        const bool filtering = eventually([&] { return listening() && filterStartsIn(rootLog()) > before; });
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(waitForEnd(pid));
        std::ifstream file(given);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_TRUE(filtering) << "the program did not log its start in its own log";
        EXPECT_EQ(text.str(), "") << "the program wrote where others read";
    }
}

TEST_F(SystemModeLifecycle, AStartThatCannotOpenItsLogSaysWhyOnTheOutputItWasGiven) {
    // Something at the log's name that cannot be opened as a file.
    std::filesystem::create_directories(rootLogFile());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1];
    const pid_t pid = start([writer] {
        ::dup2(writer, STDOUT_FILENO);
        ::dup2(writer, STDERR_FILENO);
    });
    ::close(writer);
    // Read until the program lets the pipe go (it detaches from it): the reason came first.
    std::string said;
    char chunk[4096];
    pollfd readable{ends[0], POLLIN, 0};
    // Two minutes for each piece: a program that holds the pipe on fails here instead of hanging the test.
    while (::poll(&readable, 1, 120'000) > 0) {
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    EXPECT_THAT(said, HasSubstr("The filter program cannot keep its log: cannot open " + rootLogFile().string()));
    EXPECT_THAT(said, HasSubstr("it logs to the system log"));
    EXPECT_EQ(said.find("Will call start completion handler"), std::string::npos) << "it wrote on into the pipe";
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitForEnd(pid));
    std::filesystem::remove(rootLogFile());
}

TEST_F(SystemModeLifecycle, AFilterThatCannotStartEndsTheProgramWithItsReason) {
    const std::string cgroupRoot = cgroup->path().parent_path().string();
    struct Case {
        const char* name;
        std::function<void(testing::ChildEnvironment&)> adjust;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"a cgroup that does not exist",
         [cgroupRoot](testing::ChildEnvironment& environment) {
             environment.set("KESTOVAR_KERNEL_CGROUP", cgroupRoot + "/kestovar-no-such-cgroup");
         },
         {}},
        // What `ip netns exec` does: a sysfs of the namespace's own over /sys hides the cgroup2 mount.
        {"no cgroup2 mount visible", [](testing::ChildEnvironment& environment) { environment.unset("KESTOVAR_KERNEL_CGROUP"); },
         [] {
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::umount2("/sys", MNT_DETACH) != 0 || ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
                 _exit(125);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = start(c.prepare, nullptr, c.adjust);
        auto ended = waitForEnd(pid);
        // The last row hooks the whole machine: a filter program of another test run on this
        // machine may hold that lock for a while (it is not this program's failure). Tried again.
        for (int retry = 0; retry < 30 && ended && logOf(pid).find("another filter program runs") != std::string::npos;
             ++retry) {
            ::sleep(1);
            pid = start(c.prepare, nullptr, c.adjust);
            ended = waitForEnd(pid);
        }
        ASSERT_TRUE(ended) << "the program runs on, serving nothing:\n" << logOf(pid);
        // The last row: without the right to mount, it cannot be tried.
        if (WIFEXITED(*ended) && WEXITSTATUS(*ended) == 125) GTEST_SKIP() << "the test cannot hide the cgroup2 mount here";
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << lifecycleEnding(*ended) << "\n" << logOf(pid);
        EXPECT_THAT(logOf(pid), HasSubstr("The filter did not start"));
        EXPECT_FALSE(listening());
        EXPECT_EQ(attachedPrograms(), 0);
        EXPECT_EQ(ourTables(), 0) << "the program left its table";
    }
}

TEST_F(SystemModeLifecycle, SigtermEndsTheProgramInEveryState) {
    struct Case {
        const char* name;
        std::function<void(pid_t)> reach;  // waits for the state
        bool handled;                       // the program's own handler runs (else the default action)
    };
    const std::vector<Case> cases = {
        {"just started", [](pid_t) {}, false},
        {"serving while its programs load", [&](pid_t) { ASSERT_TRUE(eventually([&] { return listening(); })); }, true},
        {"filtering", [&](pid_t pid) { waitUntilFiltering(pid); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = start();
        c.reach(pid);
        ::kill(pid, SIGTERM);
        const auto ended = waitForEnd(pid);
        ASSERT_TRUE(ended) << "SIGTERM did not end the program:\n" << logOf(pid);
        if (c.handled) {
            EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << lifecycleEnding(*ended) << "\n" << logOf(pid);
        }
        else EXPECT_TRUE(WIFEXITED(*ended) || WIFSIGNALED(*ended)) << lifecycleEnding(*ended);
        EXPECT_EQ(attachedPrograms(), 0) << "programs stayed attached";
        EXPECT_EQ(ourTables(), 0) << "the table stayed";
    }
}

TEST_F(SystemModeLifecycle, AProgramKilledOutrightLeavesNothingThatBlocksTheNext) {
    const pid_t first = start();
    waitUntilFiltering(first);
    const int attached = attachedPrograms();
    ASSERT_EQ(ourTables(), 1);

    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitForEnd(first));
    EXPECT_EQ(ourTables(), 0) << "the DNS table outlived its program";
    EXPECT_EQ(attachedPrograms(), 0);
    EXPECT_TRUE(std::filesystem::exists(socketPath)) << "(the socket file is what a killed program leaves)";
    EXPECT_FALSE(listening());

    const pid_t next = start();
    waitUntilFiltering(next);
    EXPECT_EQ(attachedPrograms(), attached);
    EXPECT_EQ(ourTables(), 1);
    MirrorClient app;
    EXPECT_EQ(app.switchOn(), "");
}

// Without systemd, the program started for a user supervises itself: a filter that is killed is
// started again by root, with no one to ask, and the recorded process still ends it all.
TEST_F(SystemModeLifecycle, AProgramStartedWithoutSystemdStartsItsFilterAgainWhenItIsKilled) {
    const pid_t supervisor = start({}, kRestartOnFailureArgument);
    waitUntilFiltering(supervisor);
    const pid_t filter = onlyChildOf(supervisor);
    ASSERT_GT(filter, 0) << "the filter does not run in a child of the started process";
    const int attached = attachedPrograms();

    ::kill(filter, SIGKILL);
    pid_t next = 0;
    ASSERT_TRUE(eventually([&] {
        next = onlyChildOf(supervisor);
        return next > 0 && next != filter;
    })) << "the filter was not started again:\n" << logOf(supervisor);
    auto starts = [&] {
        const std::string log = logOf(supervisor);
        std::size_t count = 0;
        for (auto at = log.find("Will call start completion handler"); at != std::string::npos;
             at = log.find("Will call start completion handler", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return starts() == 2 && listening(); })) << logOf(supervisor);
    EXPECT_THAT(logOf(supervisor), HasSubstr("Filter supervisor: The program (pid " + std::to_string(filter) +
                                             ") was ended by signal 9: starting it again"));
    EXPECT_EQ(attachedPrograms(), attached) << "one filter's programs, not two";
    MirrorClient app;
    EXPECT_EQ(app.switchOn(), "");

    ::kill(supervisor, SIGTERM);
    const auto ended = waitForEnd(supervisor);
    ASSERT_TRUE(ended) << "SIGTERM did not end the supervised program:\n" << logOf(supervisor);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << lifecycleEnding(*ended) << "\n" << logOf(supervisor);
    EXPECT_EQ(attachedPrograms(), 0) << "programs stayed attached";
    EXPECT_EQ(ourTables(), 0) << "the table stayed";
}

}  // namespace
}  // namespace kestovar
