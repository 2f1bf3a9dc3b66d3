/*
 * Runs a copied bash on a fixed script and steers it over two pipes, one to its standard input and
 * one from its standard output. The constructor starts it, ready() reads the first line it prints,
 * then runChildren() sends "go" and reads the second. That order is needed, as both take the next
 * line of the same pipe.
 */
#include "bench/extension/program/ChildrenOfAnApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/extension/program/FlowLoad.h"

namespace kestovar::bench {
namespace {

// $1 children, $2 live, $3 port, $4 earlier. Each child is a subshell whose only
// command opens /dev/tcp: one process, one connect. The live ones are the same,
// then sleep; the earlier ones have ended before it says "ready".
constexpr const char* kScript = R"(
n=$1; live=$2; port=$3; earlier=$4
for ((i = 0; i < live; i++)); do { (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; exec sleep 600; } & done
for ((i = 0; i < earlier; i++)); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; done
echo ready
read -r go
refused=0
for ((i = 0; i < n; i++)); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || refused=$((refused + 1)); done
echo "done $refused"
kill $(jobs -p) 2>/dev/null
wait
)";

}  // namespace

bool copyShell(const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::copy_file("/bin/bash", to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                 error);
    return !error;
}

ChildrenOfAnApplication::ChildrenOfAnApplication(const std::filesystem::path& program,
                                                 const std::filesystem::path& cgroup, int port, long children,
                                                 long live, long earlier) {
    int in[2], out[2];
    // Close-on-exec leaves the shell only the two ends that dup2 puts on 0 and 1. On failure pid_
    // stays -1, so ready() is false.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const std::string path = program.string();
    const std::string n = std::to_string(children), l = std::to_string(live), p = std::to_string(port),
                      e = std::to_string(earlier);
    pid_ = ::fork();
    if (pid_ == 0) {
        endWithTheBenchmark(SIGKILL);
        // Before the exec, so that the shell and each subshell it forks start in this cgroup.
        enterCgroup(cgroup);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(path.c_str(), path.c_str(), "-c", kScript, "application", n.c_str(), l.c_str(), p.c_str(),
                e.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

ChildrenOfAnApplication::~ChildrenOfAnApplication() {
    // Not after a finished run: kill() with -1 would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

// Reads single bytes so that nothing beyond the newline is taken from the next line. The timeout
// holds for each byte, not for the line; on timeout, end or error it returns what came so far.
std::string ChildrenOfAnApplication::readLine(int timeoutMs) {
    std::string line;
    char c;
    pollfd wait{output_, POLLIN, 0};
    while (::poll(&wait, 1, timeoutMs) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

bool ChildrenOfAnApplication::ready() { return pid_ > 0 && readLine(120'000) == "ready"; }

long ChildrenOfAnApplication::runChildren() {
    if (::write(input_, "go\n", 3) != 3) return -1;
    const std::string done = readLine(600'000);
    if (done.rfind("done ", 0) != 0) return -1;
    // The shell ends its sleeping jobs and waits for them after "done", so once it is reaped its
    // live processes are gone too.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return std::stol(done.substr(5));
}

}  // namespace kestovar::bench
