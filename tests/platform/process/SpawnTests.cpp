#include "platform/process/Spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "tests/platform/process/TestSupport.h"

namespace kestovar {
namespace {

using testing::ScopedTempDir;

std::vector<std::string> linesWithPrefix(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

TEST(Spawn, PassesArgumentsVerbatimToADetachedChild) {
    ScopedTempDir dir;
    auto report = dir / "report";
    // A descriptor that would leak into the child unless closed on spawn.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const std::vector<std::string> tricky = {"$(touch pwned)", "a b;c", "'quoted'", "*", ""};
    std::vector<std::string> arguments = {report.string()};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());

    std::error_code error;
    pid_t pid = spawnDetached(KESTOVAR_SPAWN_PROBE, {arguments, false}, error);
    ::close(leaky);
    ASSERT_GT(pid, 0) << error.message();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::string text = testing::readFile(report);
    EXPECT_EQ(linesWithPrefix(text, "arg="), arguments);
    EXPECT_EQ(linesWithPrefix(text, "sessionLeader="), std::vector<std::string>{"1"});
    EXPECT_EQ(linesWithPrefix(text, "stdin="), std::vector<std::string>{"/dev/null"});
    auto fds = linesWithPrefix(text, "fd=");
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST(Spawn, GivesTheChildOurOutputOnlyWhenAsked) {
    auto ours = [](int fd) {
        char target[PATH_MAX] = {0};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? std::string(target) : std::string("?");
    };
    struct Case {
        const char* name;
        bool withoutOurOutput;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"ours", false, {ours(STDOUT_FILENO), ours(STDERR_FILENO)}},
        {"without ours", true, {"/dev/null", "/dev/null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        auto report = dir / "report";
        SpawnOptions options{{report.string()}, false};
        options.withoutOurOutput = c.withoutOurOutput;
        std::error_code error;
        const pid_t pid = spawnDetached(KESTOVAR_SPAWN_PROBE, options, error);
        ASSERT_GT(pid, 0) << error.message();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string text = testing::readFile(report);
        EXPECT_EQ(linesWithPrefix(text, "output1="), std::vector<std::string>{c.expected[0]});
        EXPECT_EQ(linesWithPrefix(text, "output2="), std::vector<std::string>{c.expected[1]});
    }
}

TEST(Spawn, ReportsWhatCannotBeStarted) {
    ScopedTempDir dir;
    testing::writeFile(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path program;
        std::errc expected;
    } cases[] = {
        {dir / "missing", std::errc::no_such_file_or_directory},
        {dir / "not-executable", std::errc::permission_denied},
        {"relative/program", std::errc::invalid_argument},
        {"", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(spawnDetached(c.program, {}, error), -1) << c.program;
        EXPECT_EQ(error, std::make_error_code(c.expected)) << c.program;
    }
}

}  // namespace
}  // namespace kestovar
