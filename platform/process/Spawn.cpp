/*
 * Starts a program through posix_spawn in a new session. Attributes and file actions are prepared
 * first, each step running only while rc is still 0, so the error reported is that of the first
 * step to fail. The argument vector is built next and the child started; with reap set, a detached
 * thread then collects its exit status.
 */
#include "platform/process/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace kestovar {
namespace {

// Ties both objects to a scope, so that the early returns in spawnDetached() release them too.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

pid_t spawnDetached(const std::filesystem::path& program, const SpawnOptions& options, std::error_code& error) {
    error.clear();
    if (program.empty() || !program.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    SpawnAttributes s;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    // Ignored signals and the signal mask are inherited across exec, so both are reset; otherwise
    // the child could start with signals blocked or ignored as they are here.
    sigfillset(&defaults);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int rc = posix_spawnattr_setflags(&s.attr_, flags);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr_, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr_, &defaults);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int output : {STDOUT_FILENO, STDERR_FILENO})
        if (rc == 0 && options.withoutOurOutput)
            rc = posix_spawn_file_actions_addopen(&s.actions_, output, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added. This one follows the /dev/null opens, so a
    // given descriptor wins over withoutOurOutput, and precedes the closing of 3 and above, which
    // would close its source.
    if (rc == 0 && options.standardError >= 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions_, options.standardError, STDERR_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions_, STDERR_FILENO + 1);
    if (rc != 0) {
        error = std::error_code(rc, std::generic_category());
        return -1;
    }

    std::string path = program.string();
    std::vector<std::string> storage;
    storage.reserve(options.arguments.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), options.arguments.begin(), options.arguments.end());
    // Pointers are taken only after storage is complete, since a vector that grows would move its
    // strings.
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, path.c_str(), &s.actions_, &s.attr_, argv.data(), environ);
    if (rc != 0) {
        error = std::error_code(rc, std::generic_category());
        return -1;
    }
    if (options.reap) {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

}  // namespace kestovar
