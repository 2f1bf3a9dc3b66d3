#pragma once
// What the whole-program tests of the shell start: a real program as a child
// with its output in a file, and the state of a returning user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/netext/FilterConfiguration.h"
#include "shared/settings/Keys.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/Eventually.h"

namespace kestovar::shell_test {

// A program started with the test's environment, offscreen, its output in a file;
// killed if the test leaves it running.
class ProgramChild {
public:
    // Everything the child needs is made before the fork (see ChildEnvironment).
    ProgramChild(const std::filesystem::path& program, const std::filesystem::path& output) {
        testing::ChildEnvironment environment;
        environment.unset("KESTOVAR_LOG_QUIET").set("QT_QPA_PLATFORM", "offscreen");
        char** envp = environment.envp();
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) _exit(126);
            ::execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp);
            _exit(127);
        }
        if (out >= 0) ::close(out);
    }
    ~ProgramChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or -1 when it did not end within the bound or ended by a signal.
    int wait(std::chrono::seconds bound = std::chrono::seconds(40)) {
        int status = 0;
        if (!testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound)) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGTERM, then the exit status as wait() gives it.
    int terminate(std::chrono::seconds bound = std::chrono::seconds(60)) {
        ::kill(pid_, SIGTERM);
        return wait(bound);
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// What a returning user has: an application version that ran before, the
// what's new page seen, and the content filter enabled in the saved configuration.
inline void seedReturningUser(const std::filesystem::path& stateFolder) {
    ASSERT_TRUE(keys::lastRunVersion().write(Version::parse("1.0.0")));
    ASSERT_TRUE(keys::lastWhatsNewVersion().write(9999));
    auto filter = FilterConfigurationManager::make(stateFolder / "filter-configuration.json",
                                                   DispatchQueue::make("test.filter"));
    std::promise<bool> loaded;
    filter->loadFromPreferences([&](const std::optional<FilterConfigurationError>& error) { loaded.set_value(!error); });
    ASSERT_TRUE(loaded.get_future().get());
    FilterProviderConfiguration provider;
    provider.filterSockets = true;
    provider.filterDataProviderBundleIdentifier = "local.kestovar.Kestovar.FilterExtension";
    filter->setProviderConfiguration(provider);
    filter->setEnabled(true);
    std::promise<bool> saved;
    filter->saveToPreferences([&](const std::optional<FilterConfigurationError>& error) { saved.set_value(!error); });
    ASSERT_TRUE(saved.get_future().get());
}

}  // namespace kestovar::shell_test
