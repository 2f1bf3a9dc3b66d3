// A block rule for an application that has never run, sent before it starts:
// the filter program in system mode on the real kernel refuses its first
// connect and its first datagram, so the server receives nothing of it; the
// same after the filter program restarts and the application sends its rules
// again. Runs as root in a test cgroup and two network namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <iterator>
#include <fstream>
#include <cerrno>
#include <thread>

#include "messaging/status/MachServiceName.h"
#include "platform/netext/KernelPolicy.h"
#include "shared/model/Rule.h"
#include "shared/model/RuleTransport.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/Keys.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/extension/program/SystemModeProgram.h"
#include "tests/platform/netext/kernel/KernelTestSupport.h"

namespace kestovar {
namespace {

using namespace program_test;
using testing::TestNetwork;
using Op = SerializedUpdate::UpdateType;

constexpr std::uint16_t kCountingPort = 7779;

// Counts what reaches it on one port of the server's namespace: TCP connections
// and their bytes, UDP datagrams (echoed, so that a sender can wait for the echo).
class CountingServer {
public:
    explicit CountingServer(int serverNamespace) {
        std::thread([&] {
            if (::setns(serverNamespace, CLONE_NEWNET) != 0) return;
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kCountingPort);
            ::inet_pton(AF_INET, TestNetwork::serverIPv4, &at.sin_addr);
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            datagrams_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener_, 16) == 0 &&
                     ::bind(datagrams_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        }).join();
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~CountingServer() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        for (int fd : {listener_, datagrams_, stop_})
            if (fd >= 0) ::close(fd);
    }
    bool bound() const { return bound_; }
    int connections() const { return connections_; }
    long bytes() const { return bytes_; }
    int datagrams() const { return datagramCount_; }

private:
    void serve() {
        std::vector<int> open;
        for (;;) {
            std::vector<pollfd> waits{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}, {datagrams_, POLLIN, 0}};
            for (int fd : open) waits.push_back({fd, POLLIN, 0});
            if (::poll(waits.data(), waits.size(), -1) < 0) continue;
            if (waits[0].revents) break;
            char buffer[2048];
            if (waits[1].revents) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    open.push_back(connection);
                    ++connections_;
                }
            }
            if (waits[2].revents) {
                sockaddr_storage from{};
                socklen_t size = sizeof from;
                const ssize_t n = ::recvfrom(datagrams_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (n >= 0) {
                    ++datagramCount_;
                    ::sendto(datagrams_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
                }
            }
            for (std::size_t i = 3; i < waits.size(); ++i) {
                if (!waits[i].revents) continue;
                const ssize_t n = ::recv(waits[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    bytes_ += n;
                    ::send(waits[i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                } else {
                    ::close(waits[i].fd);
                    open.erase(std::find(open.begin(), open.end(), waits[i].fd));
                }
            }
        }
        for (int fd : open) ::close(fd);
    }

    int listener_ = -1, datagrams_ = -1, stop_ = -1;
    bool bound_ = false;
    std::atomic<int> connections_{0}, datagramCount_{0};
    std::atomic<long> bytes_{0};
    std::thread thread_;
};

// Starts `program` in the cgroup and namespace; with `own`, in mounts of its
// own (as a sandbox's or a container's program is) where `own` is mounted over
// `program`, whose file the host keeps; with `ownFolder` as well, over a file
// made in a folder of its own mounted over `program`'s (the path names nothing
// here). Its output goes to `output` when given.
pid_t startIn(const std::filesystem::path& program, const testing::TestCgroup& cgroup, int netns,
              std::vector<std::string> arguments, int output = -1,
              const std::optional<std::filesystem::path>& own = std::nullopt, bool ownFolder = false) {
    const std::string procs = (cgroup.path() / "cgroup.procs").string();
    const std::string folder = program.parent_path().string();
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(procs.c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(122);
        ::close(fd);
        if (::setns(netns, CLONE_NEWNET) != 0) ::_exit(123);
        if (own && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            ::_exit(124);
        if (own && ownFolder) {
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(125);
            const int made = ::open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
            if (made < 0) ::_exit(126);
            ::close(made);
        }
        if (own && ::mount(own->c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(124);
        if (output >= 0) ::dup2(output, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

int waitForExit(pid_t child) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `program` (the flow client or a copy of it) in the cgroup and namespace to its end: its exit status.
int runProgram(const std::filesystem::path& program, const testing::TestCgroup& cgroup, int netns,
               std::vector<std::string> arguments) {
    return waitForExit(startIn(program, cgroup, netns, std::move(arguments)));
}

// `program` run at `at` in mounts of its own, where `own` is mounted over `at`.
pid_t startInOwnMounts(const std::filesystem::path& own, const std::filesystem::path& at,
                       const testing::TestCgroup& cgroup, int netns, std::vector<std::string> arguments,
                       int output = -1) {
    return startIn(at, cgroup, netns, std::move(arguments), output, own);
}

// An application started on its own (its parent gone, as a desktop launcher's
// child is): a shell of its own running `script` in the cgroup and namespace,
// so that what it starts belongs to it. Its output is read line by line.
class DetachedApplication {
public:
    // With `fromMemory`, the shell runs from a copy of it in memory (a sealed memfd named
    // after its file, as runtimes and packed programs run): its file names nothing.
    DetachedApplication(const std::filesystem::path& shell, const testing::TestCgroup& cgroup, int netns,
                        std::vector<std::string> arguments, bool fromMemory = false) {
        int memory = -1;
        if (fromMemory) {
            memory = ::memfd_create(shell.filename().c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
            std::ifstream in(shell, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (memory < 0 || ::write(memory, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                ::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
                return;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        const std::string procs = (cgroup.path() / "cgroup.procs").string();
        arguments.insert(arguments.begin(), shell.string());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            const int fd = ::open(procs.c_str(), O_WRONLY);
            if (fd < 0 || ::write(fd, "0", 1) != 1 || ::setns(netns, CLONE_NEWNET) != 0) ::_exit(122);
            if (::fork() == 0) {
                ::dup2(pipe[1], STDOUT_FILENO);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDERR_FILENO);
                if (memory >= 0) ::execveat(memory, "", argv.data(), environ, AT_EMPTY_PATH);
                else ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            ::_exit(0);
        }
        if (memory >= 0) ::close(memory);
        ::close(pipe[1]);
        output_ = pipe[0];
        if (launcher > 0) ::waitpid(launcher, nullptr, 0);
        const std::string first = readLine();
        if (first.starts_with("app ")) pid_ = std::stoi(first.substr(4));
    }
    ~DetachedApplication() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        if (output_ >= 0) ::close(output_);
    }
    pid_t pid() const { return pid_; }
    // One line of its output (waits up to 20 s); empty at its end.
    std::string readLine() {
        std::string line;
        char c;
        pollfd wait{output_, POLLIN, 0};
        while (::poll(&wait, 1, 20000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

private:
    int output_ = -1;
    pid_t pid_ = -1;
};

std::shared_ptr<Rule> blockEveryFlow() {
    return std::make_shared<Rule>(UUID::random(), RuleVerdict::block, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

// XDG_DATA_HOME names a folder of the test's own while it lives (the filter
// program started meanwhile reads its desktop entries there).
struct DataHome {
    explicit DataHome(const std::filesystem::path& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); }
    ~DataHome() { ::unsetenv("XDG_DATA_HOME"); }
};

class BlockedFromTheFirstPacket : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "system mode and the kernel flow source need root: run the test as root";
        try {
            cgroup.emplace();
            network.emplace();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the test network cannot be made: " << error.what();
        }
        server.emplace(network->serverNamespace());
        ASSERT_TRUE(server->bound());
        // Copies of the client: one whose refusal shows that the rules arrived, one never blocked.
        for (const auto* copy : {&probe, &allowed}) {
            std::filesystem::copy_file(testing::clientProgram(), *copy);
            std::filesystem::permissions(*copy, std::filesystem::perms::owner_all);
        }
        ASSERT_TRUE(keys::fullLockdown().write(false));
        startProgram();
    }
    void TearDown() override { stopProgram(); }

    void startProgram() {
        if (!program) program.emplace(sandbox.root(), network->clientNamespace(), cgroup->path());
        ASSERT_EQ(program->start(), "");
        installApplicationModelFactory();
    }
    void stopProgram() {
        if (!program) return;
        program->stop();
        // The next program makes its socket anew.
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(SystemModeProgram::serviceSocket()); }))
            << "the socket stayed";
    }

    // The application switches filtering on and blocks `key` (and the probe) before anything of it runs.
    void blockBeforeItRuns(MirrorClient& app, const std::string& key) {
        ASSERT_EQ(app.switchOn(), "");
        ASSERT_EQ(app.connect(), "");
        sendUntilTheProbeIsRefused(app, {{key, {RuleTransport(std::nullopt, blockEveryFlow())}},
                                         {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    }
    void sendUntilTheProbeIsRefused(MirrorClient& app, const XPCPayload::RuleSet& rules) {
        sendUntilProbed(app, rules, probe, EPERM);
    }
    // Sends `rules` until `which` ends with `wanted` (EPERM: refused, 0: let out).
    void sendUntilProbed(MirrorClient& app, const XPCPayload::RuleSet& rules, const std::filesystem::path& which,
                         int wanted) {
        // The model-sync channel takes the rules once the program has taken the application's peer.
        int probed = -1;
        ASSERT_TRUE(eventually([&] {
            app.modelSync->connection()->sendEncoded(SerializedUpdate(Op::update, XPCPayload::bundleRuleSet(rules)));
            // To a port nothing counts: a try that leaves before the rules arrive is not the client's.
            probed = run(which, {"udp-once", TestNetwork::serverIPv4, std::to_string(kCountingPort + 1), "1"});
            return probed == wanted;
        })) << "the rules did not reach the kernel; the probe ended with " << probed;
    }
    int run(const std::filesystem::path& what, std::vector<std::string> arguments) {
        return runProgram(what, *cgroup, network->clientNamespace(), std::move(arguments));
    }
    // What the server received before an allowed program's datagram came back: nothing of the client.
    void expectServerReceivedNothingOfTheClient(int datagramsBefore) {
        const std::string port = std::to_string(kCountingPort);
        ASSERT_EQ(run(allowed, {"udp", TestNetwork::serverIPv4, port, "16"}), 0) << "an allowed program gets through";
        EXPECT_EQ(server->connections(), 0);
        EXPECT_EQ(server->bytes(), 0);
        EXPECT_EQ(server->datagrams(), datagramsBefore + 1) << "only the allowed program's datagram";
    }

    Sandbox sandbox;
    std::optional<testing::TestCgroup> cgroup;
    std::optional<TestNetwork> network;
    std::optional<CountingServer> server;
    std::filesystem::path probe = sandbox.root() / "probe_client";
    std::filesystem::path allowed = sandbox.root() / "allowed_client";
    std::optional<SystemModeProgram> program;
};

TEST_F(BlockedFromTheFirstPacket, ANeverRunApplicationGetsNoPacketOutAlsoAfterTheFilterRestarts) {
    const std::string client = testing::clientProgram().string();
    const std::string port = std::to_string(kCountingPort);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "after a restart of the filter program");
        if (round == 1) {
            stopProgram();
            startProgram();
        }
        const int before = server->datagrams();
        {
            MirrorClient app;
            blockBeforeItRuns(app, client);
            EXPECT_EQ(run(client, {"tcp", TestNetwork::serverIPv4, port, "64"}), EPERM) << "its first connect";
            EXPECT_EQ(run(client, {"udp-once", TestNetwork::serverIPv4, port, "64"}), EPERM) << "its first sendto";
            EXPECT_EQ(run(client, {"udp-conn", TestNetwork::serverIPv4, port, "64"}), EPERM) << "a connected datagram socket";
            expectServerReceivedNothingOfTheClient(before);
        }
    }
}

TEST_F(BlockedFromTheFirstPacket, LockdownRefusesEveryProgramUntilItIsLifted) {
    // No application may be spared: the root's block reaches every program, named or not.
    ASSERT_TRUE(keys::fullLockdown().write(true));
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{"__RootBundle", {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const int before = server->datagrams();
    for (const auto& program : {testing::clientProgram(), allowed}) {
        SCOPED_TRACE(program.filename().string());
        EXPECT_EQ(run(program, {"tcp", TestNetwork::serverIPv4, port, "64"}), EPERM);
        EXPECT_EQ(run(program, {"udp-once", TestNetwork::serverIPv4, port, "64"}), EPERM);
    }

    // Lifted: the programs get through again, and nothing of the lockdown's tries arrived.
    XPCPayload::RuleSet lifted{{"__RootBundle", {}}};
    int status = -1;
    ASSERT_TRUE(eventually([&] {
        app.modelSync->connection()->sendEncoded(SerializedUpdate(Op::update, XPCPayload::bundleRuleSet(lifted)));
        status = run(allowed, {"udp", TestNetwork::serverIPv4, port, "16"});
        return status == 0;
    })) << "still refused after the lockdown was lifted: " << status;
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->datagrams(), before + 1) << "only the datagram sent after the lockdown";
}


// A blocked application's child program: refused inside the application from
// its first packet, and free for every other application, also after the
// engine has seen it run under the blocked one.
TEST_F(BlockedFromTheFirstPacket, AProgramABlockedApplicationRunsIsRefusedInsideItOnly) {
    const auto shell = sandbox.root() / "desk_app";
    const auto shared = sandbox.root() / "python_copy";
    const auto fresh = sandbox.root() / "curl_copy";
    std::filesystem::copy_file("/bin/sh", shell);
    std::filesystem::copy_file(testing::clientProgram(), shared);
    std::filesystem::copy_file(testing::clientProgram(), fresh);
    for (const auto& copy : {shell, shared, fresh}) std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const auto go = sandbox.root() / "go";
    const std::string port = std::to_string(kCountingPort);
    // It runs the shared program once while it is allowed, waits for the word, and runs it
    // again, and then a program it never ran before.
    const std::string script =
        "echo \"app $$\"; \"$0\" tcp \"$1\" \"$2\" 100 & echo \"child $!\"; wait $!; echo \"first $?\";"
        "while [ ! -e \"$3\" ]; do sleep 0.02; done;"
        "\"$0\" tcp \"$1\" \"$2\" 100; echo \"tcp $?\"; \"$4\" tcp \"$1\" \"$2\" 100; echo \"new tcp $?\";"
        "\"$4\" udp-once \"$1\" \"$2\" 50; echo \"new udp $?\"";
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});

    DetachedApplication desk(shell, *cgroup, network->clientNamespace(),
                             {"-c", script, shared.string(), TestNetwork::serverIPv4, port, go.string(), fresh.string()});
    ASSERT_GT(desk.pid(), 0);
    const std::string child = desk.readLine();
    ASSERT_TRUE(child.starts_with("child ")) << child;
    const pid_t childPid = std::stoi(child.substr(6));
    ASSERT_EQ(desk.readLine(), "first 0") << "allowed, it gets through";
    const std::string key = shared.string() + "|" + shell.string();
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(childPid) == key; }))
        << "the engine saw the program under the application: " << app.bundleKeyOf(childPid).value_or("nothing");
    ASSERT_EQ(server->bytes(), 100);

    // The application is blocked.
    sendUntilTheProbeIsRefused(app, {{shell.string(), {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const int connections = server->connections();
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(this->run(shared, {"tcp", TestNetwork::serverIPv4, port, "100"}), 0)
            << "the same program run by another application";
    EXPECT_EQ(server->bytes(), 400);
    EXPECT_EQ(server->connections(), connections + 3);

    const int datagrams = server->datagrams();
    std::ofstream(go.string()) << "go";
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(desk.readLine(), "tcp " + refused) << "the program it ran before";
    EXPECT_EQ(desk.readLine(), "new tcp " + refused) << "a new child program's first connect";
    EXPECT_EQ(desk.readLine(), "new udp " + refused) << "a new child program's first datagram";
    EXPECT_EQ(server->bytes(), 400) << "nothing of the blocked application's child arrived";
    EXPECT_EQ(server->connections(), connections + 3);
    EXPECT_EQ(server->datagrams(), datagrams);
}


// A program run in mounts of its own, its own file at a path where the host has
// another (a sandbox's or a container's program): blocked by the key the list
// shows for it, each of its runs is refused from its first packet, by the file
// it ran; the host's file at that path is not its file and is not refused for it
// until it runs and joins the blocked row.
TEST_F(BlockedFromTheFirstPacket, AProgramInMountsOfItsOwnIsRefusedByItsFileNotTheHostsFileAtItsPath) {
    const auto tool = sandbox.root() / "tool";
    const auto own = sandbox.root() / "own_tool";
    for (const auto& copy : {tool, own}) {
        std::filesystem::copy_file(testing::clientProgram(), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    }
    // Its own file differs from the host's (a copy has an inode of its own).
    ASSERT_NE(ExecutableFile::at(tool), ExecutableFile::at(own));
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");

    // It runs while allowed and stays, so that the list shows it.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t held = startInOwnMounts(own, tool, *cgroup, network->clientNamespace(),
                                        {"tcp-hold", TestNetwork::serverIPv4, port, "100"}, pipe[1]);
    ::close(pipe[1]);
    std::string ready;
    char c;
    pollfd wait{pipe[0], POLLIN, 0};
    while (::poll(&wait, 1, 20000) == 1 && ::read(pipe[0], &c, 1) == 1 && c != '\n') ready.push_back(c);
    ::close(pipe[0]);
    const auto end = [&] {
        ::kill(held, SIGKILL);
        return waitForExit(held);
    };
    if (ready != "ready") end();
    ASSERT_EQ(ready, "ready") << "allowed, it gets through";
    // Listed by its path (under the test, which started it).
    std::string key;
    const bool listed = app.refreshUntil([&] {
        key = app.bundleKeyOf(held).value_or("");
        return key == tool.string() || key.starts_with(tool.string() + "|");
    });
    if (!listed) end();
    ASSERT_TRUE(listed) << "listed by its path: " << key;

    // Blocked by that key while it runs.
    sendUntilTheProbeIsRefused(app, {{key, {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    end();
    const long bytes = server->bytes();
    const int connections = server->connections();
    const int datagrams = server->datagrams();
    const std::string refused = std::to_string(EPERM);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(waitForExit(startInOwnMounts(own, tool, *cgroup, network->clientNamespace(),
                                               {"tcp", TestNetwork::serverIPv4, port, "100"})),
                  EPERM)
            << "its first connect";
        EXPECT_EQ(waitForExit(startInOwnMounts(own, tool, *cgroup, network->clientNamespace(),
                                               {"udp-once", TestNetwork::serverIPv4, port, "50"})),
                  EPERM)
            << "its first datagram";
    }
    EXPECT_EQ(server->bytes(), bytes) << "nothing of it arrived";
    EXPECT_EQ(server->connections(), connections);
    EXPECT_EQ(server->datagrams(), datagrams);

    // The host's file at that path, run here: not the program the user blocked,
    // so its connect goes out. Its process is listed under the path, though, in
    // the row the user blocked: the rule may end its flow once it is listed, and
    // refuses the host's file from then on, from the first packet.
    const int host = run(tool, {"tcp", TestNetwork::serverIPv4, port, "100"});
    EXPECT_TRUE(host == 0 || host == ECONNABORTED) << "the host's file is not refused in the kernel: " << host;
    EXPECT_TRUE(eventually([&] { return server->connections() == connections + 1; }))
        << "the host's file reached the server";
    int later = -1;
    EXPECT_TRUE(eventually([&] {
        later = run(tool, {"udp-once", TestNetwork::serverIPv4, std::to_string(kCountingPort + 1), "1"});
        return later == EPERM;
    })) << "listed under the blocked row, the host's file is refused next time; it ended with " << later;
}

// A helper that a blocked application started detached (its own session, its
// parent gone) stays refused after the application has ended, the program has
// forgotten the application's process and the rules changed on another
// application: it belongs to what the user blocked, not to a process. Once the
// user lifts the rule, it gets through.
TEST_F(BlockedFromTheFirstPacket, ADetachedHelperOfABlockedApplicationStaysRefusedAfterItsApplicationEnded) {
    // Ended processes are forgotten within a second rather than a minute.
    stopProgram();
    program->collectEvery("1");
    startProgram();
    const auto shell = sandbox.root() / "desk_app";
    const auto otherProbe = sandbox.root() / "other_probe";
    std::filesystem::copy_file("/bin/bash", shell);
    std::filesystem::copy_file(testing::clientProgram(), otherProbe);
    for (const auto& copy : {shell, otherProbe}) std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const auto go = sandbox.root() / "go";
    const std::string port = std::to_string(kCountingPort);
    // The application tries the network itself (so the program lists its process), waits for
    // the word, starts the helper in a session of its own and ends. The helper runs the client
    // at each of two later words.
    const std::string helper =
        "echo \"helper $$\"; while [ ! -e \"$3.1\" ]; do sleep 0.02; done; \"$0\" tcp \"$1\" \"$2\" 100; echo \"helper $?\";"
        "while [ ! -e \"$3.2\" ]; do sleep 0.02; done; \"$0\" tcp \"$1\" \"$2\" 100; echo \"lifted $?\"";
    const std::string script =
        "echo \"app $$\"; : 3<>\"/dev/tcp/$1/$2\"; echo \"own $?\";"
        "while [ ! -e \"$3.0\" ]; do sleep 0.02; done;"
        "setsid /bin/sh -c \"$4\" \"$0\" \"$1\" \"$2\" \"$3\" &";
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{shell.string(), {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});

    DetachedApplication desk(shell, *cgroup, network->clientNamespace(),
                             {"-c", script, testing::clientProgram().string(), TestNetwork::serverIPv4, port,
                              go.string(), helper});
    ASSERT_GT(desk.pid(), 0);
    ASSERT_EQ(desk.readLine(), "own 1") << "its own connect is refused";
    ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(desk.pid()).has_value(); }))
        << "the program lists the application's process";
    std::ofstream(go.string() + ".0") << "go";
    const std::string started = desk.readLine();
    ASSERT_TRUE(started.starts_with("helper ")) << started;
    const pid_t helperPid = std::stoi(started.substr(7));
    // It outlives the application: ended with the test, whatever happens.
    struct Ended {
        pid_t pid;
        ~Ended() { ::kill(pid, SIGKILL); }
    } const endHelper{helperPid};
    ASSERT_TRUE(eventually([&] { return ::kill(desk.pid(), 0) != 0; })) << "the application ended";
    ASSERT_TRUE(app.refreshUntil([&] { return !app.bundleKeyOf(desk.pid()).has_value(); }))
        << "the program forgot the application's process";
    // Another application is blocked: the rules are handed to the kernel again.
    sendUntilProbed(app, {{otherProbe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}}, otherProbe, EPERM);

    std::ofstream(go.string() + ".1") << "go";
    EXPECT_EQ(desk.readLine(), "helper " + std::to_string(EPERM)) << "the helper after its application ended";
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->bytes(), 0);

    // The user lifts the rule on the application (and the other one, to see the change arrive).
    sendUntilProbed(app, {{shell.string(), {}}, {otherProbe.string(), {}}}, otherProbe, 0);
    std::ofstream(go.string() + ".2") << "go";
    EXPECT_EQ(desk.readLine(), "lifted 0") << "the helper once the rule is lifted";
    EXPECT_EQ(server->bytes(), 100);
}

// Lockdown without the full option spares only the applications that may not
// be blocked: a program the filter has never seen is refused from its first
// packet, like every other.
TEST_F(BlockedFromTheFirstPacket, LockdownWithoutTheFullOptionRefusesAProgramNeverSeen) {
    ASSERT_TRUE(keys::fullLockdown().write(false));
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{"__RootBundle", {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const int datagrams = server->datagrams();
    for (const char* name : {"never_seen_tcp", "never_seen_udp"}) {
        const auto fresh = sandbox.root() / name;
        std::filesystem::copy_file(testing::clientProgram(), fresh);
        std::filesystem::permissions(fresh, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(run(sandbox.root() / "never_seen_tcp", {"tcp", TestNetwork::serverIPv4, port, "500"}), EPERM);
    EXPECT_EQ(run(sandbox.root() / "never_seen_udp", {"udp-once", TestNetwork::serverIPv4, port, "500"}), EPERM);
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->bytes(), 0);
    EXPECT_EQ(server->datagrams(), datagrams) << "nothing of the new programs arrived";
}


// A rule on a desktop id: the helpers the application's launcher starts in a
// unit made for it are refused from their first packet, whatever they run.
TEST_F(BlockedFromTheFirstPacket, ARuleOnADesktopIdRefusesTheUnitsMadeForIt) {
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    blockBeforeItRuns(app, "org.example.Desk");
    const int datagrams = server->datagrams();
    const testing::TestCgroup unit(*cgroup, "app-org.example.Desk-42.scope");
    const testing::TestCgroup other(*cgroup, "app-org.example.Other-43.scope");
    const auto helper = sandbox.root() / "desk_helper";
    std::filesystem::copy_file(testing::clientProgram(), helper);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    EXPECT_EQ(runProgram(helper, unit, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}), EPERM);
    EXPECT_EQ(runProgram(helper, unit, network->clientNamespace(), {"udp-once", TestNetwork::serverIPv4, port, "50"}),
              EPERM);
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->bytes(), 0);
    EXPECT_EQ(server->datagrams(), datagrams) << "nothing of the blocked application's helper arrived";
    EXPECT_EQ(runProgram(allowed, other, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}), 0)
        << "another application's unit";
    EXPECT_EQ(server->bytes(), 100);
}


// Rules on desktop ids whose entries start with a shared interpreter or shell:
// the units made for those applications are refused, and every other program
// the interpreter or shell runs gets through.
TEST_F(BlockedFromTheFirstPacket, ARuleOnADesktopIdLeavesTheInterpreterItsEntryStartsWithFree) {
    const std::string port = std::to_string(kCountingPort);
    const auto interpreter = sandbox.root() / "bin" / "python3";
    std::filesystem::create_directories(interpreter.parent_path());
    std::filesystem::copy_file(testing::clientProgram(), interpreter);
    std::filesystem::permissions(interpreter, std::filesystem::perms::owner_all);
    const auto applications = sandbox.root() / "share" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.example.Scripted.desktop")
        << "[Desktop Entry]\nType=Application\nName=Scripted\nExec=" << interpreter.string() << " /opt/scripted/main.py\n";
    std::ofstream(applications / "org.example.Launched.desktop")
        << "[Desktop Entry]\nType=Application\nName=Launched\nExec=/bin/sh -c \"exec /opt/launched/run\"\n";
    // The filter program reads the entries of its own data folders.
    const DataHome dataHome(applications.parent_path());
    stopProgram();
    startProgram();

    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{"org.example.Scripted", {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {"org.example.Launched", {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    EXPECT_EQ(run(interpreter, {"tcp", TestNetwork::serverIPv4, port, "100"}), 0) << "the interpreter, run by another";
    EXPECT_EQ(run("/bin/sh", {"-c", "\"$0\" tcp \"$1\" \"$2\" 100", allowed.string(), TestNetwork::serverIPv4, port}), 0)
        << "a program the shell runs for another";
    EXPECT_EQ(server->bytes(), 200);

    const int connections = server->connections();
    const testing::TestCgroup scripted(*cgroup, "app-org.example.Scripted-7.scope");
    const testing::TestCgroup launched(*cgroup, "app-org.example.Launched-8.scope");
    EXPECT_EQ(runProgram(interpreter, scripted, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}),
              EPERM)
        << "the blocked application's own unit";
    EXPECT_EQ(runProgram("/bin/sh", launched, network->clientNamespace(),
                         {"-c", "\"$0\" tcp \"$1\" \"$2\" 100; exit $?", allowed.string(), TestNetwork::serverIPv4, port}),
              EPERM)
        << "what the blocked application's shell runs in its unit";
    EXPECT_EQ(server->bytes(), 200);
    EXPECT_EQ(server->connections(), connections) << "nothing of the blocked applications arrived";
}

// An application a desktop launcher or Flatpak started in a unit made for it is
// listed as that application: its id, with its desktop entry's name and icon.
// Blocking that row, as a user's choice does, refuses its next connection and
// datagram from the first packet, and leaves its program free for others.
TEST_F(BlockedFromTheFirstPacket, AnApplicationInAUnitMadeForItIsListedByItsIdAndBlockingThatRowRefusesIt) {
    const auto applications = sandbox.root() / "share" / "applications";
    std::filesystem::create_directories(applications);
    const auto entry = applications / "org.example.Listed.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Listed Notes\nIcon=listed-notes\n"
                         << "Exec=/opt/listed/run\n";
    // The filter program reads the entries of its own data folders.
    const DataHome dataHome(applications.parent_path());
    stopProgram();
    startProgram();
    const auto shell = sandbox.root() / "listed_app";
    std::filesystem::copy_file("/bin/sh", shell);
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});

    struct Case {
        const char* unit;
        const char* key;
        std::string name, icon;
    };
    const Case cases[] = {
        {"app-org.example.Listed-9.scope", "org.example.Listed", "Listed Notes", entry.string()},
        {"app-flatpak-org.example.Boxed-10.scope", "org.example.Boxed", "org.example.Boxed", "org.example.Boxed"},
    };
    // It holds a connection open (so that it is seen running), then waits for the word and tries again.
    const std::string script =
        "echo \"app $$\"; \"$0\" tcp-hold \"$1\" \"$2\" 100 & echo \"child $!\"; wait $!;"
        "while [ ! -e \"$3\" ]; do sleep 0.02; done;"
        "\"$0\" tcp \"$1\" \"$2\" 100; echo \"tcp $?\"; \"$0\" udp-once \"$1\" \"$2\" 50; echo \"udp $?\"";
    XPCPayload::RuleSet rules{{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const testing::TestCgroup unit(*cgroup, c.unit);
        const auto go = sandbox.root() / (std::string("go-") + c.key);
        // A program of its own: a blocked application's programs are refused wherever they run.
        const auto client = sandbox.root() / (std::string("client-") + c.key);
        std::filesystem::copy_file(testing::clientProgram(), client);
        std::filesystem::permissions(client, std::filesystem::perms::owner_all);
        const long bytes = server->bytes();
        DetachedApplication listed(shell, unit, network->clientNamespace(),
                                   {"-c", script, client.string(), TestNetwork::serverIPv4, port, go.string()});
        ASSERT_GT(listed.pid(), 0);
        const std::string child = listed.readLine();
        ASSERT_TRUE(child.starts_with("child ")) << child;
        const pid_t childPid = std::stoi(child.substr(6));
        ASSERT_EQ(listed.readLine(), "ready") << "allowed, its connection gets through";
        ASSERT_TRUE(app.refreshUntil([&] { return app.bundleKeyOf(childPid) == c.key; }))
            << "listed as " << app.bundleKeyOf(childPid).value_or("nothing") << "\n" << app.mirror->dump();
        const auto row = app.mirror->bundleMap.at(c.key);
        EXPECT_EQ(row->displayName(), c.name);
        EXPECT_EQ(row->icon(), c.icon);
        EXPECT_FALSE(row->parent() && row->parent()->uniqueKey() != "__RootBundle") << "an application of its own";
        EXPECT_EQ(server->bytes(), bytes + 100);

        // The user blocks the listed row: a rule on its key. A probe of the case's own,
        // blocked with it, is refused once these rules are in force.
        const auto caseProbe = sandbox.root() / (std::string("probe-") + c.key);
        std::filesystem::copy_file(testing::clientProgram(), caseProbe);
        std::filesystem::permissions(caseProbe, std::filesystem::perms::owner_all);
        rules[c.key] = {RuleTransport(std::nullopt, blockEveryFlow())};
        rules[caseProbe.string()] = {RuleTransport(std::nullopt, blockEveryFlow())};
        sendUntilProbed(app, rules, caseProbe, EPERM);
        ::kill(childPid, SIGKILL);
        const int connections = server->connections();
        const int datagrams = server->datagrams();
        std::ofstream(go.string()) << "go";
        const std::string refused = std::to_string(EPERM);
        EXPECT_EQ(listed.readLine(), "tcp " + refused) << "its next connection";
        EXPECT_EQ(listed.readLine(), "udp " + refused) << "its next datagram";
        EXPECT_EQ(server->bytes(), bytes + 100) << "nothing of the blocked application arrived";
        EXPECT_EQ(server->connections(), connections);
        EXPECT_EQ(server->datagrams(), datagrams);
        EXPECT_EQ(listed.readLine(), "") << "its end";
        // Only the application is blocked: its program run by another gets through.
        EXPECT_EQ(run(client, {"tcp", TestNetwork::serverIPv4, port, "100"}), 0) << "its program run by another";
        EXPECT_EQ(server->bytes(), bytes + 200);
    }
}

// A blocked program installed after the rule, and replaced by updates (a copy
// renamed over it): each new file is refused from its first packet.
TEST_F(BlockedFromTheFirstPacket, ABlockedProgramInstalledOrUpdatedAfterTheRuleGetsNoPacketOut) {
    const std::string port = std::to_string(kCountingPort);
    const auto folder = sandbox.root() / "opt-bin";
    std::filesystem::create_directories(folder);
    const auto tool = folder / "tool";
    const auto install = [&](const std::filesystem::path& to) {
        std::filesystem::copy_file(testing::clientProgram(), to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    };
    MirrorClient app;
    blockBeforeItRuns(app, tool.string());
    const int datagrams = server->datagrams();
    install(tool);
    EXPECT_EQ(run(tool, {"tcp", TestNetwork::serverIPv4, port, "100"}), EPERM) << "installed after the rule";
    for (int update = 0; update < 2; ++update) {
        SCOPED_TRACE("update " + std::to_string(update));
        install(folder / ".tool.partial");
        std::filesystem::rename(folder / ".tool.partial", tool);
        EXPECT_EQ(run(tool, {"tcp", TestNetwork::serverIPv4, port, "100"}), EPERM);
        EXPECT_EQ(run(tool, {"udp-once", TestNetwork::serverIPv4, port, "50"}), EPERM);
    }
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->bytes(), 0);
    EXPECT_EQ(server->datagrams(), datagrams) << "nothing of the blocked program arrived";
}

// A blocked wrapper that replaces itself with the real program (exec, no fork):
// the program it becomes is refused from its first packet.
TEST_F(BlockedFromTheFirstPacket, ABlockedWrapperThatExecsItsProgramGetsNoPacketOut) {
    const auto wrapper = sandbox.root() / "wrapper";
    std::filesystem::copy_file("/bin/sh", wrapper);
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    blockBeforeItRuns(app, wrapper.string());
    const int datagrams = server->datagrams();
    const std::string client = testing::clientProgram().string();
    for (const char* mode : {"tcp", "udp-once", "udp-conn"})
        EXPECT_EQ(run(wrapper, {"-c", "exec \"$0\" \"$@\"", client, mode, TestNetwork::serverIPv4, port, "100"}), EPERM)
            << mode;
    expectServerReceivedNothingOfTheClient(datagrams);
}

// ICMP echo through an unprivileged ping socket, IPv4 and IPv6: nothing of a
// blocked program reaches the server; an allowed program's ping does.
TEST_F(BlockedFromTheFirstPacket, ABlockedProgramSendsNoEchoRequestThroughAPingSocket) {
    testing::EchoRequestCounter requests(network->serverNamespace());
    const std::string client = testing::clientProgram().string();
    MirrorClient app;
    blockBeforeItRuns(app, client);
    for (const char* address : {TestNetwork::serverIPv4, TestNetwork::serverIPv6}) {
        SCOPED_TRACE(address);
        const int before = requests.count();
        EXPECT_EQ(run(client, {"ping", address, "0", "56"}), EPERM) << "the blocked program";
        EXPECT_EQ(requests.count(), before) << "none of its echo requests arrived";
        EXPECT_EQ(run(allowed, {"ping", address, "0", "56"}), 0) << "an allowed program's ping";
        EXPECT_EQ(requests.count(), before + 1) << "only the allowed program's request";
    }
}

// A blocked program's refused connect and datagram are listed under its
// application as blocked flows to where they tried to go, and the filter logs
// no error about them.
TEST_F(BlockedFromTheFirstPacket, ARefusedAttemptIsListedUnderItsApplicationAsABlockedFlowToItsDestination) {
    stopProgram();
    program->logTo(sandbox.root() / "program.log");
    startProgram();
    const std::string client = testing::clientProgram().string();
    MirrorClient app;
    blockBeforeItRuns(app, client);
    struct Case {
        const char* mode;
        FlowProto proto;
    };
    const Case cases[] = {{"tcp", FlowProto::TCP}, {"udp-once", FlowProto::UDP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(run(client, {c.mode, TestNetwork::serverIPv4, std::to_string(kCountingPort), "64"}), EPERM);
        // Its flows in the mirror: their destination, verdict and application.
        std::string seen;
        const auto listed = [&] {
            seen.clear();
            for (const auto& [identifier, flow] : app.mirror->flowMap) {
                const auto& remote = flow->remoteEndpoint();
                if (!remote || flow->proto() != c.proto || remote->port() != kCountingPort) continue;
                const auto process = flow->process();
                const auto bundle = process ? process->parentBundle() : nullptr;
                seen += remote->hostAndPort() + " " + displayText(flow->verdict()) + " under " +
                        (bundle ? bundle->path() : std::string("nothing")) + "\n";
                if (remote->host().description() == TestNetwork::serverIPv4 && bundle && bundle->path() == client)
                    return flow->verdict() == FlowVerdict::block;
            }
            return false;
        };
        EXPECT_TRUE(app.refreshUntil(listed)) << seen << app.mirror->dump();
    }
    stopProgram();
    const std::string log = program->log();
    EXPECT_NE(log.find("Refused 1 attempt(s) of process"), std::string::npos) << "the log is kept";
    EXPECT_EQ(log.find("Closing a non-existing flow"), std::string::npos) << log;
}

std::shared_ptr<Rule> allowEveryFlow() {
    return std::make_shared<Rule>(UUID::random(), RuleVerdict::allowQuick, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, 0);
}

// An application of its own (a copy of the shell) that runs `tool` once while
// nothing holds it back, so that the list shows the tool under it, then waits
// for the word and runs it again (a connect, then a datagram), and then
// `other`, a program it never ran before. Ready once the list shows the row.
struct ToolRunner {
    ToolRunner(const std::filesystem::path& shell, const testing::TestCgroup& cgroup, int netns,
               const std::filesystem::path& tool, const std::filesystem::path& go, const std::filesystem::path& other,
               bool fromMemory = false)
        : shell(shell),
          key(tool.string() + "|" + (fromMemory ? "/memfd:" + shell.filename().string() : shell.string())),
          application(shell, cgroup, netns,
                      {"-c",
                       "echo \"app $$\"; \"$0\" tcp-hold \"$1\" \"$2\" 100 & echo \"child $!\"; wait $!;"
                       "while [ ! -e \"$3\" ]; do sleep 0.02; done;"
                       "\"$0\" tcp \"$1\" \"$2\" 100; echo \"tcp $?\"; \"$0\" udp-once \"$1\" \"$2\" 50; echo \"udp $?\";"
                       "\"$4\" tcp \"$1\" \"$2\" 100; echo \"other $?\"",
                       tool.string(), TestNetwork::serverIPv4, std::to_string(kCountingPort), go.string(),
                       other.string()},
                      fromMemory) {}

    // Waits for its first run of the tool, and for the list to show it under the
    // application; that run holds its connection until then, and is ended.
    void expectListed(MirrorClient& app) {
        ASSERT_GT(application.pid(), 0);
        const std::string child = application.readLine();
        ASSERT_TRUE(child.starts_with("child ")) << child;
        const pid_t childPid = std::stoi(child.substr(6));
        ASSERT_EQ(application.readLine(), "ready") << "allowed, it gets through";
        const bool listed = app.refreshUntil([&] { return app.bundleKeyOf(childPid) == key; });
        ::kill(childPid, SIGKILL);
        ASSERT_TRUE(listed) << "the engine saw the tool under the application: "
                            << app.bundleKeyOf(childPid).value_or("nothing");
    }
    // How its runs after the word ended: "tcp <status>", "udp <status>", "other <status>".
    std::vector<std::string> results() { return {application.readLine(), application.readLine(), application.readLine()}; }

    std::filesystem::path shell;
    std::string key;
    DetachedApplication application;
};

std::filesystem::path ownCopy(const std::filesystem::path& of, const std::filesystem::path& at) {
    std::filesystem::copy_file(of, at);
    std::filesystem::permissions(at, std::filesystem::perms::owner_all);
    return at;
}

// A rule that blocks every flow of a program under an application the user
// lets through: that application's runs of it are refused from their first
// packet (a connect and a datagram), while the application's other programs
// and the same program run by another application get through.
TEST_F(BlockedFromTheFirstPacket, AProgramBlockedUnderAnAllowedApplicationIsRefusedInsideItOnly) {
    const auto tool = ownCopy(testing::clientProgram(), sandbox.root() / "fetch_tool");
    const auto other = ownCopy(testing::clientProgram(), sandbox.root() / "other_tool");
    const auto go = sandbox.root() / "go";
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    ToolRunner desk(ownCopy("/bin/sh", sandbox.root() / "desk_app"), *cgroup, network->clientNamespace(), tool, go,
                    other);
    desk.expectListed(app);
    ASSERT_EQ(server->bytes(), 100);

    // The row of the tool under the application is blocked; the application is not.
    sendUntilTheProbeIsRefused(app, {{desk.key, {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const int connections = server->connections();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(tool, {"tcp", TestNetwork::serverIPv4, port, "100"}), 0) << "the tool run by another application";
        EXPECT_EQ(run(tool, {"udp", TestNetwork::serverIPv4, port, "16"}), 0) << "its datagram too";
    }
    EXPECT_EQ(server->bytes(), 300);
    EXPECT_EQ(server->connections(), connections + 2);

    const int datagrams = server->datagrams();
    std::ofstream(go.string()) << "go";
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(desk.results(), (std::vector<std::string>{"tcp " + refused, "udp " + refused, "other 0"}))
        << "the tool refused inside the application; the application's other program gets through";
    EXPECT_EQ(server->bytes(), 400) << "only the other program's bytes";
    EXPECT_EQ(server->connections(), connections + 3);
    EXPECT_EQ(server->datagrams(), datagrams) << "nothing of the tool's datagram";
}

// A program let out under one of two blocked applications by a rule of its
// own: it gets through under that one, and stays refused under the other.
TEST_F(BlockedFromTheFirstPacket, AProgramSparedUnderOneBlockedApplicationStaysRefusedUnderAnother) {
    const auto tool = ownCopy(testing::clientProgram(), sandbox.root() / "sync_tool");
    const auto other = ownCopy(testing::clientProgram(), sandbox.root() / "other_tool");
    const auto go = sandbox.root() / "go";
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    ToolRunner spared(ownCopy("/bin/sh", sandbox.root() / "first_app"), *cgroup, network->clientNamespace(), tool, go,
                      other);
    spared.expectListed(app);
    ToolRunner strict(ownCopy("/bin/sh", sandbox.root() / "second_app"), *cgroup, network->clientNamespace(), tool,
                      go, other);
    strict.expectListed(app);
    ASSERT_EQ(server->bytes(), 200);

    // Both applications are blocked; the tool is let out under the first.
    sendUntilTheProbeIsRefused(app, {{spared.shell.string(), {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {strict.shell.string(), {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {spared.key, {RuleTransport(std::nullopt, allowEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const int connections = server->connections();
    const int datagrams = server->datagrams();
    std::ofstream(go.string()) << "go";
    const std::string refused = std::to_string(EPERM);
    EXPECT_EQ(spared.results(), (std::vector<std::string>{"tcp 0", "udp 0", "other " + refused}))
        << "let out under the first application, its other programs are not";
    EXPECT_EQ(strict.results(), (std::vector<std::string>{"tcp " + refused, "udp " + refused, "other " + refused}))
        << "the second application refuses it still";
    EXPECT_EQ(server->bytes(), 300) << "only the spared run's connection";
    EXPECT_EQ(server->connections(), connections + 1);
    EXPECT_TRUE(eventually([&] { return server->datagrams() == datagrams + 1; }))
        << "only the spared run's datagram: " << server->datagrams() - datagrams;
}


// An application whose program runs from memory or from a file deleted since,
// and that only starts other programs (it has no flow of its own): once its row
// is blocked, each program it starts later is refused from its first packet,
// whatever it runs.
TEST_F(BlockedFromTheFirstPacket, ALauncherRunFromMemoryOrADeletedFileHasWhatItStartsRefusedFromTheFirstPacket) {
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    sendUntilTheProbeIsRefused(app, {{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    struct Case {
        const char* name;
        bool fromMemory;
    };
    const Case cases[] = {{"memory_launcher", true}, {"deleted_launcher", false}};
    XPCPayload::RuleSet rules{{probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = ownCopy(testing::clientProgram(), sandbox.root() / (std::string(c.name) + "_tool"));
        const auto other = ownCopy(testing::clientProgram(), sandbox.root() / (std::string(c.name) + "_other"));
        const auto go = sandbox.root() / (std::string(c.name) + "_go");
        const auto shell = ownCopy("/bin/sh", sandbox.root() / c.name);
        const long bytes = server->bytes();
        ToolRunner launcher(shell, *cgroup, network->clientNamespace(), tool, go, other, c.fromMemory);
        // An update or a removal took the running program's file away.
        if (!c.fromMemory) std::filesystem::remove(shell);
        launcher.expectListed(app);
        ASSERT_EQ(server->bytes(), bytes + 100) << "allowed, its program's exchange got out";

        // The user blocks the row the list shows: the launcher's.
        const std::string row = launcher.key.substr(launcher.key.find('|') + 1);
        rules[row] = {RuleTransport(std::nullopt, blockEveryFlow())};
        sendUntilTheProbeIsRefused(app, rules);
        const int connections = server->connections();
        const int datagrams = server->datagrams();
        std::ofstream(go.string()) << "go";
        const std::string refused = std::to_string(EPERM);
        EXPECT_EQ(launcher.results(), (std::vector<std::string>{"tcp " + refused, "udp " + refused, "other " + refused}))
            << "what it starts after the block, the program it ran before and one it never ran";
        EXPECT_EQ(server->bytes(), bytes + 100) << "nothing of what it started after the block";
        EXPECT_EQ(server->connections(), connections);
        EXPECT_EQ(server->datagrams(), datagrams);
    }
    EXPECT_EQ(run(testing::clientProgram(), {"tcp", TestNetwork::serverIPv4, std::to_string(kCountingPort), "100"}), 0)
        << "programs started by others get through";
}

// A program whose path exists only in its own mounts (a sandbox's or a
// container's) ran once while allowed and its ended process was forgotten;
// then the user blocks its row: its next run is refused from the first packet.
TEST_F(BlockedFromTheFirstPacket, AProgramOfItsOwnMountsBlockedAfterItsRunWasForgottenIsRefusedAtItsNextRun) {
    // Ended processes are forgotten within a second rather than a minute.
    stopProgram();
    program->collectEvery("1");
    startProgram();
    const auto folder = sandbox.root() / "app-bin";
    std::filesystem::create_directories(folder);
    const auto tool = folder / "tool";
    const auto own = ownCopy(testing::clientProgram(), sandbox.root() / "own_tool");
    const std::string port = std::to_string(kCountingPort);
    // Its next runs: refused by the file they run, whoever starts them.
    const auto startOwn = [&](std::vector<std::string> arguments) {
        return startIn(tool, *cgroup, network->clientNamespace(), std::move(arguments), -1, own, true);
    };
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");

    // Its first run, an application of its own (started detached, as a sandbox's is):
    // it holds a connection so that the list shows it, and is ended.
    DetachedApplication first(ownCopy("/bin/sh", sandbox.root() / "sandbox_runner"), *cgroup,
                              network->clientNamespace(),
                              {"-c",
                               "echo \"app $$\"; exec unshare -m /bin/sh -c 'mount -t tmpfs tmpfs \"$0\" && "
                               ": > \"$0/tool\" && mount --bind \"$1\" \"$0/tool\" && "
                               "exec \"$0/tool\" tcp-hold \"$2\" \"$3\" 100' \"$0\" \"$1\" \"$2\" \"$3\"",
                               folder.string(), own.string(), TestNetwork::serverIPv4, port});
    const pid_t held = first.pid();
    ASSERT_GT(held, 0);
    const std::string ready = first.readLine();
    std::string key;
    const bool listed = ready == "ready" && app.refreshUntil([&] {
        key = app.bundleKeyOf(held).value_or("");
        return key == tool.string();
    });
    ::kill(held, SIGKILL);
    ASSERT_EQ(ready, "ready") << "allowed, it gets through";
    ASSERT_TRUE(listed) << "listed by its path: " << key;
    EXPECT_FALSE(std::filesystem::exists(tool)) << "its path names nothing here";
    ASSERT_TRUE(app.refreshUntil([&] { return !app.bundleKeyOf(held).has_value(); }))
        << "the program forgot its ended process";

    sendUntilTheProbeIsRefused(app, {{key, {RuleTransport(std::nullopt, blockEveryFlow())}},
                                     {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}});
    const long bytes = server->bytes();
    const int connections = server->connections();
    const int datagrams = server->datagrams();
    EXPECT_EQ(waitForExit(startOwn({"tcp", TestNetwork::serverIPv4, port, "100"})), EPERM) << "its next connect under " << key;
    EXPECT_EQ(waitForExit(startOwn({"udp-once", TestNetwork::serverIPv4, port, "50"})), EPERM) << "its next datagram";
    EXPECT_EQ(server->bytes(), bytes) << "nothing of its next run arrived";
    EXPECT_EQ(server->connections(), connections);
    EXPECT_EQ(server->datagrams(), datagrams);
}

// A blocked program that keeps running while an update replaces its file (a
// copy renamed over it) or its whole folder, and the rules change meanwhile:
// it stays refused, and so does what it starts.
TEST_F(BlockedFromTheFirstPacket, ABlockedProgramUpdatedInPlaceWhileItRunsStaysRefusedWithWhatItStarts) {
    const auto otherProbe = ownCopy(testing::clientProgram(), sandbox.root() / "other_probe");
    const std::string port = std::to_string(kCountingPort);
    struct Case {
        const char* name;
        bool folderSwapped;
    };
    const Case cases[] = {{"file_renamed_over", false}, {"folder_swapped", true}};
    MirrorClient app;
    ASSERT_EQ(app.switchOn(), "");
    ASSERT_EQ(app.connect(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = sandbox.root() / c.name;
        std::filesystem::create_directories(folder);
        const auto tool = ownCopy("/bin/bash", folder / "desk_tool");
        const auto go = sandbox.root() / (std::string(c.name) + "_go");
        XPCPayload::RuleSet rules{{tool.string(), {RuleTransport(std::nullopt, blockEveryFlow())}},
                                  {probe.string(), {RuleTransport(std::nullopt, blockEveryFlow())}}};
        sendUntilTheProbeIsRefused(app, rules);
        // It waits for the word without touching the network, then starts a helper and tries itself.
        DetachedApplication running(tool, *cgroup, network->clientNamespace(),
                                    {"-c",
                                     "echo \"app $$\"; while [ ! -e \"$3\" ]; do sleep 0.02; done;"
                                     "\"$0\" tcp \"$1\" \"$2\" 100; echo \"helper $?\";"
                                     ": 3<>\"/dev/tcp/$1/$2\"; echo \"own $?\"",
                                     testing::clientProgram().string(), TestNetwork::serverIPv4, port, go.string()});
        ASSERT_GT(running.pid(), 0);
        if (c.folderSwapped) {
            const auto staged = sandbox.root() / (std::string(c.name) + ".new");
            std::filesystem::create_directories(staged);
            ownCopy("/bin/bash", staged / "desk_tool");
            std::filesystem::rename(folder, sandbox.root() / (std::string(c.name) + ".old"));
            std::filesystem::rename(staged, folder);
        } else {
            ownCopy("/bin/bash", folder / ".desk_tool.new");
            std::filesystem::rename(folder / ".desk_tool.new", tool);
        }
        // Any rule changes: the rules are handed to the kernel again.
        rules[otherProbe.string()] = {RuleTransport(std::nullopt, blockEveryFlow())};
        sendUntilProbed(app, rules, otherProbe, EPERM);
        rules[otherProbe.string()] = {};
        sendUntilProbed(app, rules, otherProbe, 0);

        const long bytes = server->bytes();
        const int connections = server->connections();
        std::ofstream(go.string()) << "go";
        EXPECT_EQ(running.readLine(), "helper " + std::to_string(EPERM)) << "the helper it starts";
        EXPECT_EQ(running.readLine(), "own 1") << "its own connect";
        EXPECT_EQ(server->bytes(), bytes) << "nothing of the updated program arrived";
        EXPECT_EQ(server->connections(), connections);
    }
}

// A child of an application blocked by its id, started into another cgroup
// (clone3 with CLONE_INTO_CGROUP) or moved there (a write to its
// cgroup.procs, as any user may in a cgroup of their own): refused from its
// first packet; another program in that cgroup gets through.
TEST_F(BlockedFromTheFirstPacket, AChildOfAnApplicationBlockedByItsIdStaysRefusedInAnotherCgroup) {
    const std::string port = std::to_string(kCountingPort);
    MirrorClient app;
    blockBeforeItRuns(app, "org.example.Desk");
    const testing::TestCgroup unit(*cgroup, "app-org.example.Desk-42.scope");
    const testing::TestCgroup elsewhere(*cgroup, "elsewhere");
    const auto shell = ownCopy("/bin/sh", sandbox.root() / "desk_app");
    const auto go = sandbox.root() / "go";
    const long bytes = server->bytes();
    const int datagrams = server->datagrams();
    DetachedApplication desk(
        shell, unit, network->clientNamespace(),
        {"-c",
         "echo \"app $$\"; while [ ! -e \"$3\" ]; do sleep 0.02; done;"
         "for m in tcp udp-once; do"
         " /bin/sh -c 'echo $$ > \"$4/cgroup.procs\" && exec \"$0\" \"$5\" \"$1\" \"$2\" 100' \"$0\" \"$1\" \"$2\" \"$3\" \"$4\" $m;"
         " echo \"moved $m $?\";"
         " KESTOVAR_CLIENT_INTO_CGROUP=\"$4\" \"$0\" $m \"$1\" \"$2\" 100; echo \"cloned $m $?\";"
         "done",
         testing::clientProgram().string(), TestNetwork::serverIPv4, port, go.string(), elsewhere.path().string()});
    ASSERT_GT(desk.pid(), 0);
    std::ofstream(go.string()) << "go";
    const std::string refused = std::to_string(EPERM);
    std::vector<std::string> results;
    for (int i = 0; i < 4; ++i) results.push_back(desk.readLine());
    EXPECT_EQ(results, (std::vector<std::string>{"moved tcp " + refused, "cloned tcp " + refused,
                                                 "moved udp-once " + refused, "cloned udp-once " + refused}));
    EXPECT_EQ(server->bytes(), bytes) << "nothing of the blocked application's children arrived";
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(server->datagrams(), datagrams);
    EXPECT_EQ(runProgram(allowed, elsewhere, network->clientNamespace(), {"tcp", TestNetwork::serverIPv4, port, "100"}), 0)
        << "another program in that cgroup";
    EXPECT_EQ(server->bytes(), bytes + 100);
}

}  // namespace
}  // namespace kestovar
