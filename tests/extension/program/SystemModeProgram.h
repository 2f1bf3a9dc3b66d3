#pragma once
// The staged filter program as root's system-mode start runs it: from its copy in
// the state folder (kept for a restart), with this test program recorded as the
// application next to it, inside the client's network namespace and filtering
// the test cgroup. Needs root; the test programs that use it define
// KESTOVAR_EXTENSION_BUNDLE_DIR.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "extension/program/InstanceLockFile.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/Bundle.h"
#include "platform/sysext/ApplicationRecord.h"
#include "platform/sysext/SystemExtension.h"
#include "tests/extension/program/MirrorClientSupport.h"
#include "tests/support/ChildEnvironment.h"

namespace kestovar::program_test {

class SystemModeProgram {
public:
    SystemModeProgram(std::filesystem::path stateRoot, int clientNamespace, std::filesystem::path cgroup)
        : installed_(std::move(stateRoot) / "SystemExtensions" / kExtensionId), netns_(clientNamespace),
          cgroup_(std::move(cgroup)) {}
    ~SystemModeProgram() { stop(); }
    SystemModeProgram(const SystemModeProgram&) = delete;
    SystemModeProgram& operator=(const SystemModeProgram&) = delete;

    // Starts the program and waits until it listens: what went wrong, or "".
    std::string start() {
        std::error_code error;
        if (!std::filesystem::exists(installed_)) {
            std::filesystem::create_directories(installed_.parent_path(), error);
            std::filesystem::copy(KESTOVAR_EXTENSION_BUNDLE_DIR, installed_, std::filesystem::copy_options::recursive,
                                  error);
            if (error) return "cannot install the program: " + error.message();
        }
        if (!writeApplicationRecord(installed_, std::filesystem::read_symlink("/proc/self/exe"), error))
            return "cannot record the application: " + error.message();
        const std::string path = (installed_ / "Contents" / "bin" / kExtensionId).string();
        const std::string cgroupPath = cgroup_.string();
        const std::string logPath = log_.string();
        // Made before the fork: the child makes async-signal-safe calls only (see ChildEnvironment).
        testing::ChildEnvironment environment;
        environment.set("KESTOVAR_KERNEL_CGROUP", cgroupPath).unset("KESTOVAR_FLOW_SCENARIO");
        if (collectionPeriod_.empty())
            environment.unset("KESTOVAR_COLLECTION_PERIOD");
        else
            environment.set("KESTOVAR_COLLECTION_PERIOD", collectionPeriod_);
        if (!logPath.empty()) environment.unset("KESTOVAR_LOG_QUIET");
        char** envp = environment.envp();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setns(netns_, CLONE_NEWNET) != 0) _exit(126);
            if (!logPath.empty()) {
                const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (out < 0) _exit(125);
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            if (supervised_)
                ::execle(path.c_str(), path.c_str(), kSystemModeArgument, kFilterUserArgument, "0",
                         kRestartOnFailureArgument, static_cast<char*>(nullptr), envp);
            else
                ::execle(path.c_str(), path.c_str(), kSystemModeArgument, kFilterUserArgument, "0",
                         static_cast<char*>(nullptr), envp);
            _exit(127);
        }
        if (pid_ < 0) return "cannot start the program";
        // Its socket, or its end: a program that stopped says so at once, with why.
        // The bound is wide: a first start on two busy cores reads and maps a large
        // instrumented program beside other tests loading their kernel programs.
        int status = 0;
        bool ended = false;
        const bool listens = eventually(
            [&] {
                ended = ended || ::waitpid(pid_, &status, WNOHANG) == pid_;
                return ended || std::filesystem::exists(serviceSocket());
            },
            std::chrono::seconds(60));
        if (ended) {
            pid_ = -1;
            leaveNoLock();
            const std::string how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                                      : "killed by signal " + std::to_string(WTERMSIG(status));
            return "the program " + how + " before it listened:\n" + log();
        }
        if (!listens) return "the program does not listen after 60 s:\n" + log();
        return "";
    }

    // SIGTERM, then SIGKILL when that does not end it: whether it ended on SIGTERM.
    bool stop() {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        leaveNoLock();
        return ended;
    }

    // Ends it as a crash would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        leaveNoLock();
    }

    pid_t pid() const { return pid_; }
    // The next starts run as a start made without systemd: the started process supervises the
    // filter, which runs in its child and is started again when it is killed.
    void superviseItself() { supervised_ = true; }
    // The supervised filter (the started process's one child), or 0.
    pid_t supervisedChild() const {
        if (pid_ <= 0) return 0;
        std::ifstream file("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t child = 0, more = 0;
        if (!(file >> child) || (file >> more)) return 0;
        return child;
    }
    // The program's next starts write their log to `file` (appended), each line of it.
    void logTo(std::filesystem::path file) { log_ = std::move(file); }
    // The program's next starts forget ended processes every `seconds` rather than every minute.
    void collectEvery(std::string seconds) { collectionPeriod_ = std::move(seconds); }
    std::string log() const {
        std::ifstream file(log_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static std::filesystem::path serviceSocket() {
        return std::filesystem::path(std::getenv("KESTOVAR_RUNTIME_DIR")) /
               (machServiceName(Bundle(KESTOVAR_EXTENSION_BUNDLE_DIR)) + ".socket");
    }

private:
    // A program that ends removes its lock file; one killed leaves it in the machine's lock folder.
    void leaveNoLock() const {
        std::error_code ignored;
        std::filesystem::remove(instanceLockFile(cgroup_), ignored);
        std::filesystem::remove(kMachineLockFolder, ignored);  // only when nothing else is in it
    }

    std::filesystem::path installed_;
    int netns_;
    std::filesystem::path cgroup_;
    std::filesystem::path log_;  // none: the test's own output
    std::string collectionPeriod_;  // none: the program's own
    bool supervised_ = false;
    pid_t pid_ = -1;
};

}  // namespace kestovar::program_test
