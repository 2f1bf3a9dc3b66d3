#pragma once
// Test helpers for the XPC transport: a peer program run as a child process
// (optionally as another user), a temporary runtime directory for named
// services, and a recorder that waits for events delivered on other threads.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"

namespace kestovar::xpc::test {

using kestovar::testing::eventually;
using kestovar::testing::kPatience;

struct User {
    uid_t uid;
    gid_t gid;
};

inline std::optional<User> nobody() {
    passwd* pw = ::getpwnam("nobody");
    if (!pw) return std::nullopt;
    return User{pw->pw_uid, pw->pw_gid};
}

// A child running `program` with `arguments`. Its standard output is a pipe
// that waitForLine() reads. Killed and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 std::optional<User> runAs = std::nullopt) {
        // Opened before the fork: a child that drops to another user may no longer be able to
        // reach the program's folder (a build under a home of mode 0700), but can run what it holds.
        const int image = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (image < 0) throw std::runtime_error("cannot open " + program);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ::close(image);
            throw std::runtime_error("pipe");
        }
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(fds[1], STDOUT_FILENO);
            if (runAs) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(runAs->gid) != 0 || ::setuid(runAs->uid) != 0)
                    _exit(126);
            }
            ::fexecve(image, argv.data(), environ);
            _exit(127);
        }
        ::close(image);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line the child prints, or nothing when it ends first or takes too long.
    std::optional<std::string> waitForLine() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            ssize_t n = ::read(out_, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends `signal` and reaps the child.
    void kill(int signal = SIGKILL) {
        ::kill(pid_, signal);
        wait();
    }

    // The child's exit status (128 + signal when killed); -1 when it does not end in time.
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!exited_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ::usleep(2000);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool exited_ = false;
    int status_ = -1;
};

// A temporary directory that KESTOVAR_RUNTIME_DIR points at while it lives.
class RuntimeDirectory {
public:
    RuntimeDirectory() {
        char pattern[] = "/tmp/kestovar-xpc-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        path_ = pattern;
        const char* old = std::getenv("KESTOVAR_RUNTIME_DIR");
        if (old) previous_ = old;
        ::setenv("KESTOVAR_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeDirectory() {
        if (previous_) {
            ::setenv("KESTOVAR_RUNTIME_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("KESTOVAR_RUNTIME_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // Lets other users reach sockets inside (tests that run a peer as another user).
    void openToOthers() { ::chmod(path_.c_str(), 0755); }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// Collects values delivered on other threads and waits for a condition on them.
// Sinks share the recorder's storage, so a handler that runs after the recorder
// is gone (a connection outliving its test) writes into storage that still exists.
template <typename T>
class Recorder {
public:
    void add(T value) { shared_->add(std::move(value)); }
    std::function<void(const T&)> sink() {
        return [shared = shared_](const T& value) { shared->add(value); };
    }
    // True once `predicate` holds for the values (false when it does not in time).
    bool waitUntil(const std::function<bool(const std::vector<T>&)>& predicate) {
        std::unique_lock lock(shared_->mutex);
        return shared_->changed.wait_for(lock, kPatience, [&] { return predicate(shared_->values); });
    }
    bool waitForCount(std::size_t count) {
        return waitUntil([count](const std::vector<T>& v) { return v.size() >= count; });
    }
    std::vector<T> values() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->values;
    }
    std::size_t size() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->values.size();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<T> values;
        void add(T value) {
            std::lock_guard lock(mutex);
            values.push_back(std::move(value));
            changed.notify_all();
        }
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestovar::xpc::test
