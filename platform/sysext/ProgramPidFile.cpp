/*
 * Keeps two small text files per detached program, one naming its process and one giving the
 * reason a start failed, and judges whether the named process still runs. The pid and the start
 * ticks are written together and compared together, because a pid alone may since have passed to
 * another process. Readers treat a missing or malformed file as no record.
 */
#include "platform/sysext/ProgramPidFile.h"

#include <unistd.h>

#include <sstream>
#include <system_error>

#include "platform/core/AtomicFile.h"

namespace kestovar {

std::string ProgramPidRecord::text() const {
    return std::to_string(pid) + " " + std::to_string(startTicks) + "\n";
}

std::optional<ProgramPidRecord> readProgramPidFile(const std::filesystem::path& path) {
    std::error_code ec;
    auto text = readSmallFile(path, ec, 256);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    ProgramPidRecord record;
    // Zero and negative pids are refused because kill() and its like take them for process groups,
    // not for one process. Text after the two numbers is ignored.
    if (!(in >> record.pid >> record.startTicks) || record.pid <= 0) return std::nullopt;
    return record;
}

std::filesystem::path programPidFileOf(const std::filesystem::path& bundle, const std::string& identifier) {
    return bundle.parent_path() / (identifier + ".pid");
}

std::filesystem::path programFailureFileOf(const std::filesystem::path& bundle, const std::string& identifier) {
    return bundle.parent_path() / (identifier + ".failed");
}

void writeProgramFailure(const std::filesystem::path& path, const std::string& why) {
    std::error_code ec;
    writeFileAtomically(path, why + "\n", 0644, ec);
}

std::optional<std::string> readProgramFailure(const std::filesystem::path& path) {
    std::error_code ec;
    auto text = readSmallFile(path, ec, 4096);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    // A file of nothing but line ends counts as no reason.
    if (text->empty()) return std::nullopt;
    return text;
}

// Start ticks are compared before the program path: a record "4242 9000" is gone once pid 4242
// belongs to a process started at tick 12000, whatever that one runs.
ProgramPidState programPidState(const std::filesystem::path& path,
                                const std::optional<std::filesystem::path>& executable, const ProcessTable& table) {
    auto record = readProgramPidFile(path);
    if (!record) return ProgramPidState::gone;
    auto info = table.info(record->pid);
    // A pid is reused: with its start time it names one process for good.
    if (!info || info->startTicks != record->startTicks) return ProgramPidState::gone;
    if (!info->executablePath || !executable) return ProgramPidState::unknown;
    std::error_code ec;
    // The comparison below is of exact paths, so links and dots in the expected one are resolved
    // first.
    const auto expected = std::filesystem::weakly_canonical(*executable, ec);
    if (ec) return ProgramPidState::unknown;
    return *info->executablePath == expected ? ProgramPidState::running : ProgramPidState::gone;
}

void removeOwnProgramPidFile(const std::filesystem::path& path, const ProcessTable& table) {
    auto record = readProgramPidFile(path);
    // The ticks matter even for our own pid: a record left by an earlier process with the same
    // number is not ours to remove.
    if (!record || record->pid != ::getpid() || table.startTicks(::getpid()) != record->startTicks) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace kestovar
