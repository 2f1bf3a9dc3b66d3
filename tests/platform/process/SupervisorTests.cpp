// The supervisor a filter program started without systemd runs itself under:
// real processes (the probe supervises itself), real signals.
#include "platform/process/Supervisor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace kestovar {
namespace {

// Lines of one pipe, each waited for up to 15 s.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { ::close(fd_); }
    std::optional<std::string> next() {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 15000) != 1) return std::nullopt;
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// The probe, its children's pids read from its output and its supervisor's lines from its errors.
class SupervisedProbe {
public:
    explicit SupervisedProbe(int restartsAllowed) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        const std::string allowed = std::to_string(restartsAllowed);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execl(KESTOVAR_SUPERVISOR_PROBE, KESTOVAR_SUPERVISOR_PROBE, allowed.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        children_.emplace(out[0]);
        lines_.emplace(err[0]);
    }
    ~SupervisedProbe() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // A child left by a failed test ends with its supervisor (it is sent SIGTERM then).
    }
    pid_t pid() const { return pid_; }
    // The next child's pid, or 0.
    pid_t nextChild() {
        auto line = children_->next();
        if (!line || !line->starts_with("child ")) return 0;
        return static_cast<pid_t>(std::stoi(line->substr(6)));
    }
    std::string nextLine() { return lines_->next().value_or(""); }
    // The supervisor's wait status once it ended (within 15 s), or nothing.
    std::optional<int> ended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::optional<LineReader> children_;
    std::optional<LineReader> lines_;
};

// Ended within 15 s: gone, or a zombie waiting for whoever reaps orphans here.
bool processEnds(pid_t pid) {
    auto zombie = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((::kill(pid, 0) != 0 && errno == ESRCH) || zombie()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(Supervisor, TellsAFailureFromAnEndTheProgramWasAskedForOrChose) {
    struct Case {
        const char* name;
        int status;
        bool failure;
        int exitStatus;
    };
    const Case cases[] = {
        {"killed", SIGKILL, true, 137},
        {"crashed", SIGSEGV, true, 139},
        {"aborted", SIGABRT, true, 134},
        {"asked to end", SIGTERM, false, 143},
        {"interrupted", SIGINT, false, 130},
        {"hung up", SIGHUP, false, 129},
        {"exited 0", 0 << 8, false, 0},
        {"exited 1", 1 << 8, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endedOnFailure(c.status), c.failure);
        EXPECT_EQ(exitStatusFor(c.status), c.exitStatus);
    }
}

TEST(Supervisor, AKilledChildIsStartedAgainAndATerminationEndsBothCleanly) {
    SupervisedProbe probe(3);
    ASSERT_GT(probe.pid(), 0);
    const pid_t first = probe.nextChild();
    ASSERT_GT(first, 0);
    EXPECT_NE(first, probe.pid()) << "the program runs in a child of the supervisor";
    ::kill(first, SIGKILL);
    const pid_t second = probe.nextChild();
    ASSERT_GT(second, 0) << "no child was started again";
    EXPECT_NE(second, first);
    EXPECT_EQ(probe.nextLine(), "The program (pid " + std::to_string(first) + ") was ended by signal 9: starting it again");

    // A child that fails with a status is started again too.
    ::kill(second, SIGUSR1);
    const pid_t third = probe.nextChild();
    ASSERT_GT(third, 0);
    EXPECT_EQ(probe.nextLine(), "The program (pid " + std::to_string(second) + ") exited with status 3: starting it again");

    // A termination is passed on, and the supervisor ends with its child's status.
    ::kill(probe.pid(), SIGTERM);
    const auto status = probe.ended();
    ASSERT_TRUE(status.has_value()) << "the supervisor did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(processEnds(third));
}

TEST(Supervisor, AChildThatEndsByItselfIsNotStartedAgain) {
    SupervisedProbe probe(3);
    const pid_t child = probe.nextChild();
    ASSERT_GT(child, 0);
    ::kill(child, SIGUSR2);
    const auto status = probe.ended();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(probe.nextChild(), 0) << "no other child was started";
}

TEST(Supervisor, GivesUpOnceTheRestartsOfAMinuteAreSpent) {
    SupervisedProbe probe(2);
    pid_t child = probe.nextChild();
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_GT(child, 0);
        ::kill(child, SIGKILL);
        child = probe.nextChild();
    }
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    const auto status = probe.ended();
    ASSERT_TRUE(status.has_value()) << "the supervisor went on after its restarts were spent";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGKILL) << *status;
    probe.nextLine();
    probe.nextLine();
    EXPECT_EQ(probe.nextLine(), "The program (pid " + std::to_string(child) +
                                    ") was ended by signal 9 after 2 restarts within 60 s: not starting it again");
}

TEST(Supervisor, AChildIsNotLeftRunningWhenItsSupervisorIsKilled) {
    SupervisedProbe probe(3);
    const pid_t child = probe.nextChild();
    ASSERT_GT(child, 0);
    ::kill(probe.pid(), SIGKILL);
    ASSERT_TRUE(probe.ended().has_value());
    EXPECT_TRUE(processEnds(child)) << "the child outlived its supervisor";
}

}  // namespace
}  // namespace kestovar
