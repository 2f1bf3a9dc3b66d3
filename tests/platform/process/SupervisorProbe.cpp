// A program that supervises itself as the filter program does when started
// without systemd: `kestovar_supervisor_probe <restarts allowed>`. Each child
// writes "child <pid>" to standard output and waits: SIGTERM ends it with
// status 0, SIGUSR1 with status 3, SIGUSR2 with status 0 as if it had ended
// by itself. The supervisor's lines go to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/Supervisor.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sigset_t asked;
    sigemptyset(&asked);
    for (int signal : {SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&asked, signal);
    ::sigprocmask(SIG_BLOCK, &asked, nullptr);

    kestovar::SupervisionPolicy policy;
    policy.maxRestarts = static_cast<std::size_t>(std::atoi(argv[1]));
    policy.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    std::string why;
    if (!kestovar::superviseRestartingOnFailure(policy, why)) {
        std::fprintf(stderr, "unsupervised: %s\n", why.c_str());
        return 4;
    }
    std::printf("child %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    int signal = 0;
    ::sigwait(&asked, &signal);
    return signal == SIGUSR1 ? 3 : 0;
}
