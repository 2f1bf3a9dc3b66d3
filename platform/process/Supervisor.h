#pragma once
// Keeps a program running as a service manager would, for a start made
// without one: the process forks, the child returns and runs the program, and
// the parent stays behind as its supervisor. It passes termination signals on,
// and forks a new child when the last one ended on a failure (a crash, a kill,
// a status other than 0), within a restart budget. The supervisor never
// returns from superviseRestartingOnFailure(): it ends with the last child's status.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kestovar {

struct SupervisionPolicy {
    std::size_t maxRestarts = 3;
    std::chrono::nanoseconds window = std::chrono::seconds(60);
    // Lines the supervisor has to say (a restart, giving up).
    std::function<void(const std::string&)> log;
    // Runs in the supervisor just before it ends.
    std::function<void()> beforeEnding;
};

// Whether a child's wait status is a failure worth a restart: ended by a signal other than the
// ones that ask a program to end (SIGTERM, SIGINT, SIGHUP, SIGPIPE), or exited with a status other than 0.
bool endedOnFailure(int waitStatus);

// The status a supervisor ends with for its child's wait status (128 + the signal when killed).
int exitStatusFor(int waitStatus);

// Returns in the child. Needs a process of one thread (a fork keeps only the caller's); with more,
// nothing is forked, `why` says so and it returns false in the process itself. The child keeps the
// caller's signal mask, and is sent SIGTERM should the supervisor end first.
bool superviseRestartingOnFailure(const SupervisionPolicy& policy, std::string& why);

}  // namespace kestovar
