#include "platform/process/Spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
