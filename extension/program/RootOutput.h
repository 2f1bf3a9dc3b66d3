#pragma once
// Where a root filter program writes. It logs every process's flows, so its
// output must stay with root: a start that handed it a user's terminal, a pipe
// whose reader may go away, or a user's file would show those flows to that
// user, and a pipe without a reader would end the filter on its next line.
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace kestovar {

// The log file in root's state folder that a directly started filter program writes to.
inline constexpr const char* kRootLogFile = "filter-program.log";
// Past this size, when a program takes the one-instance lock and while it runs, the log is kept once as
// "<name>.old" and begun anew.
inline constexpr long long kRootLogKeptBytes = 16LL * 1024 * 1024;

// Whether `fd` leads to a place of root's alone: the journal's stream that
// systemd gave the program, or a plain file of root's with one name that
// nobody else may read or write.
bool leadsToRootOnlyPlace(int fd);

// Standard input becomes /dev/null; standard output and error stay where they
// lead when that is a place of root's alone, and go to `logFile` (root's, mode
// 0600, appended to) otherwise. Why the log file cannot be used, or nothing;
// then the reason is written to the standard error the program was given, and
// standard output and error go to /dev/null rather than stay.
std::optional<std::string> keepOutputWithRoot(const std::filesystem::path& logFile);

// For the holder of the one-instance lock: when its output (the first of
// `output`) is `logFile` and that grew past `limit`, the log becomes
// "<name>.old" (replacing an earlier one) and every descriptor of `output` is
// pointed at a new one. Whether it was set aside.
bool setAsideLargeRootLog(const std::filesystem::path& logFile, long long limit = kRootLogKeptBytes,
                          std::initializer_list<int> output = {STDOUT_FILENO, STDERR_FILENO});

}  // namespace kestovar
