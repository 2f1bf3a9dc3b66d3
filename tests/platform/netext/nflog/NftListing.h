#pragma once
// What nft itself lists, read the way an administrator would: nft started
// from the calling thread (so in its network namespace), its output captured.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kestovar::testing {

// nft's standard output, or nothing when it failed (a table that is not there).
inline std::optional<std::string> nftOutput(std::vector<std::string> arguments) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    static char program[] = "/usr/sbin/nft";
    argv.push_back(program);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        ::execv(program, argv.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

inline std::optional<std::string> nftTable(const std::string& table) { return nftOutput({"list", "table", "inet", table}); }

// How many tables of the inet family carry this name (nft lists "table inet <name>" once per table).
inline int nftTablesNamed(const std::string& table) {
    const auto listing = nftOutput({"list", "tables"});
    if (!listing) return -1;
    int count = 0;
    const std::string line = "table inet " + table + "\n";
    for (std::size_t at = listing->find(line); at != std::string::npos; at = listing->find(line, at + 1))
        if (at == 0 || (*listing)[at - 1] == '\n') ++count;
    return count;
}

}  // namespace kestovar::testing
