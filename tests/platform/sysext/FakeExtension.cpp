// Stands in for the filter program in the activation tests: notes its start
// and its stop in the file named by KESTOVAR_TEST_EXTENSION_LOG and runs until
// SIGTERM (which it ignores when KESTOVAR_TEST_EXTENSION_STUBBORN=1). Its
// arguments go, one a line, to the file named by KESTOVAR_TEST_EXTENSION_ARGS.
// With KESTOVAR_TEST_EXTENSION_LINGER=1 it ends in two steps: SIGUSR1 ends its main thread
// while another holds the process (and all it opened) until SIGTERM, as a killed program is
// still there for a moment after its main thread has gone.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t stopRequested = 0;

void note(const char* what) {
    const char* path = std::getenv("KESTOVAR_TEST_EXTENSION_LOG");
    if (!path) return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[64];
    int n = std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(::getpid()));
    if (n > 0) (void)::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
}

void noteArguments(int argc, char** argv) {
    const char* path = std::getenv("KESTOVAR_TEST_EXTENSION_ARGS");
    if (!path) return;
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (int i = 1; i < argc; ++i) {
        (void)::write(fd, argv[i], std::strlen(argv[i]));
        (void)::write(fd, "\n", 1);
    }
    ::close(fd);
}

void sigwaitFor(int wanted) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, wanted);
    int received = 0;
    while (sigwait(&set, &received) != 0 || received != wanted) {
    }
}

[[noreturn]] void lingerThenEnd() {
    // Blocked before the thread starts, so that each signal waits for the thread that takes it.
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
    std::thread([] {
        sigwaitFor(SIGTERM);
        note("stopped");
        ::_exit(0);
    }).detach();
    note("started");
    sigwaitFor(SIGUSR1);
    pthread_exit(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    noteArguments(argc, argv);
    if (const char* linger = std::getenv("KESTOVAR_TEST_EXTENSION_LINGER"); linger && std::strcmp(linger, "1") == 0)
        lingerThenEnd();
    const char* stubborn = std::getenv("KESTOVAR_TEST_EXTENSION_STUBBORN");
    struct sigaction action {};
    action.sa_handler = (stubborn && std::strcmp(stubborn, "1") == 0) ? SIG_IGN : [](int) { stopRequested = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    note("started");
    while (!stopRequested) sigsuspend(&previous);
    note("stopped");
    return 0;
}
