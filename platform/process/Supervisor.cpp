/*
 * Forks the program into a child and waits on it in the parent. The watched signals are blocked
 * before the first fork, so one that arrives early stays pending until sigwaitinfo() takes it.
 * Each round of the outer loop starts one child; the inner loop passes signals on until that child
 * is reaped. Its wait status, the stopping flag and the restart budget then decide between another
 * round and the end of the process.
 */
#include "platform/process/Supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/process/RestartBudget.h"

namespace kestovar {
namespace {

// Each thread has one entry in this folder. An error gives 0, which the caller refuses as well,
// since it accepts only 1.
std::size_t threadCount() {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++count;
    return ec ? 0 : count;
}

bool asksToEnd(int signal) { return signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGPIPE; }

std::string describe(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return std::string("was ended by signal ") + std::to_string(WTERMSIG(waitStatus));
    return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
}

std::chrono::nanoseconds steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

bool endedOnFailure(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return !asksToEnd(WTERMSIG(waitStatus));
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0;
}

int exitStatusFor(int waitStatus) {
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
}

bool superviseRestartingOnFailure(const SupervisionPolicy& policy, std::string& why) {
    if (const std::size_t threads = threadCount(); threads != 1) {
        why = "the process runs " + std::to_string(threads) + " threads; only one would go on in the child";
        return false;
    }
    auto say = [&policy](const std::string& line) {
        if (policy.log) policy.log(line);
    };
    // Kept so that the child, or the caller when the first fork fails, gets its own mask back.
    sigset_t callersMask;
    ::sigprocmask(SIG_SETMASK, nullptr, &callersMask);
    // Taken from the queue with sigwaitinfo(), never by handlers.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);

    const pid_t supervisor = ::getpid();
    RestartBudget restarts(policy.maxRestarts, policy.window);
    for (;;) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sigprocmask(SIG_SETMASK, &callersMask, nullptr);
            // Not left running unsupervised: whoever ends the supervisor ends the program.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the supervisor ended before prctl() took effect, no death signal will come; the
            // changed parent pid reveals this, and the child signals itself.
            if (::getppid() != supervisor) ::raise(SIGTERM);
            return true;
        }
        if (child < 0) {
            why = std::string("cannot fork: ") + std::strerror(errno);
            // take() records a restart before each later fork, so 0 means that no child has run
            // yet and the caller can still be told of the failure.
            if (restarts.recent() == 0) {
                ::sigprocmask(SIG_SETMASK, &callersMask, nullptr);
                return false;
            }
            say("The supervisor " + why + "; it ends");
            if (policy.beforeEnding) policy.beforeEnding();
            std::_Exit(1);
        }
        bool stopping = false;
        int status = 0;
        for (;;) {
            siginfo_t info{};
            const int signal = ::sigwaitinfo(&watched, &info);
            if (signal < 0) continue;  // EINTR
            if (signal != SIGCHLD) {
                stopping = true;
                ::kill(child, signal);
                continue;
            }
            // SIGCHLD also arrives when a child is stopped or continued. WNOHANG then returns 0
            // and the loop goes on listening, where a blocking wait would hold up the signals to
            // pass on.
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            if (ended == child) break;
        }
        // Once a termination signal was passed on, the child is not started again, even if it ends
        // with a failure.
        if (stopping || !endedOnFailure(status)) {
            if (policy.beforeEnding) policy.beforeEnding();
            std::_Exit(exitStatusFor(status));
        }
        // With 3 restarts in 60 s, failures at 0, 10 and 20 s are each followed by a restart and
        // one at 30 s ends the supervisor. Had the fourth come at 60 s, the entry for 0 s would
        // have expired and left room.
        if (!restarts.take(steadyNow())) {
            say("The program (pid " + std::to_string(child) + ") " + describe(status) + " after " +
                std::to_string(policy.maxRestarts) + " restarts within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(policy.window).count()) +
                " s: not starting it again");
            if (policy.beforeEnding) policy.beforeEnding();
            std::_Exit(exitStatusFor(status));
        }
        say("The program (pid " + std::to_string(child) + ") " + describe(status) + ": starting it again");
    }
}

}  // namespace kestovar
