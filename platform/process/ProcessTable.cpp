/*
 * Reads facts about processes from a tree laid out like Linux's /proc, opening the files afresh on
 * each call and storing only the root path. One parser of the per-process stat file serves the
 * parent, name and start look-ups, and info joins its result with the owner and the executable. A
 * process can end between two reads, so failure is an ordinary result: an empty optional, or
 * absence from a list.
 */
#include "platform/process/ProcessTable.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>

#include "platform/core/AtomicFile.h"

namespace kestovar {
namespace {

std::optional<std::string> readProcFile(const std::filesystem::path& path, size_t cap = 64 * 1024) {
    std::error_code ignored;
    return readSmallFile(path, ignored, cap);
}

// The whole text must be the number: "12a", " 12" and an empty text all give nothing, as does a
// value too large for T.
template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

constexpr std::string_view deletedSuffix = " (deleted)";

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path procRoot) : root_(std::move(procRoot)) {}

std::filesystem::path ProcessTable::entry(pid_t pid, const char* file) const {
    return root_ / std::to_string(pid) / file;
}

std::vector<pid_t> ProcessTable::pids() const {
    std::vector<pid_t> result;
    std::error_code ec;
    // The error_code forms keep a failing directory read from throwing; the pids gathered up to
    // that point are still returned.
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        // Entries such as "self" or "meminfo" do not parse as a number and drop out here.
        if (auto pid = parseNumber<pid_t>(it->path().filename().string()); pid && *pid > 0) result.push_back(*pid);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<std::filesystem::path> ProcessTable::executablePath(pid_t pid) const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry(pid, "exe"), ec);
    if (ec || target.empty()) return std::nullopt;
    // The kernel marks a program file unlinked since exec; its former path
    // still names the program.
    std::string text = target.string();
    // The suffix is cut only when no file of the full name exists, so a program whose real name
    // ends in " (deleted)" keeps it.
    if (text.size() > deletedSuffix.size() && text.ends_with(deletedSuffix) &&
        !std::filesystem::exists(target, ec)) {
        text.resize(text.size() - deletedSuffix.size());
        target = text;
    }
    return target;
}

std::optional<ProcessTable::Stat> ProcessTable::readStat(pid_t pid) const {
    auto data = readProcFile(entry(pid, "stat"));
    if (!data) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses,
    // so it ends at the last ')'.
    auto open = data->find('(');
    auto close = data->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat stat;
    // For "42 (a) b) S 7" the first '(' is at 3 and the last ')' at 8, so the name is the four
    // characters "a) b" and the remaining fields start after position 8.
    stat.name = data->substr(open + 1, close - open - 1);
    std::istringstream rest(data->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // Fields after the name: [0] state, [1] ppid, ... [19] starttime.
    if (fields.size() < 20) return std::nullopt;
    auto ppid = parseNumber<pid_t>(fields[1]);
    auto start = parseNumber<std::uint64_t>(fields[19]);
    if (!ppid || !start) return std::nullopt;
    if (fields[0].size() != 1) return std::nullopt;
    stat.state = fields[0][0];
    stat.parentPid = *ppid;
    stat.startTicks = *start;
    return stat;
}

std::optional<pid_t> ProcessTable::parentPid(pid_t pid) const {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return stat->parentPid;
}

std::optional<std::string> ProcessTable::name(pid_t pid) const {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return stat->name;
}

std::optional<std::uint64_t> ProcessTable::startTicks(pid_t pid) const {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return stat->startTicks;
}

// A zombie keeps its stat entry until its parent reaps it, so startTicks still answers for it;
// here the states 'Z' and 'X' count as ended.
std::optional<std::uint64_t> ProcessTable::liveStartTicks(pid_t pid) const {
    auto stat = readStat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->startTicks;
}

std::optional<uid_t> ProcessTable::uid(pid_t pid) const {
    auto data = readProcFile(entry(pid, "status"));
    if (!data) return std::nullopt;
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream fields(line.substr(4));
        std::string real;
        // The line holds the real, effective, saved and file system ids in that order; only the
        // first is taken. If it is missing, the empty text fails to parse and the result is empty.
        fields >> real;
        return parseNumber<uid_t>(real);
    }
    return std::nullopt;
}

std::optional<Date> ProcessTable::bootTime() const {
    auto data = readProcFile(root_ / "stat", 1024 * 1024);
    if (!data) return std::nullopt;
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("btime ")) continue;
        if (auto seconds = parseNumber<long long>(line.substr(6))) return Date::sinceUnixEpoch(double(*seconds));
    }
    return std::nullopt;
}

// Start ticks count from boot, so they are scaled by the clock rate and added to the boot time:
// 250 ticks at 100 per second lie 2.5 seconds after boot.
std::optional<Date> ProcessTable::dateOfTicks(std::uint64_t ticks) const {
    auto boot = bootTime();
    if (!boot) return std::nullopt;
    long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) perSecond = 100;
    return boot->addingTimeInterval(double(ticks) / double(perSecond));
}

std::optional<Date> ProcessTable::startTime(pid_t pid) const {
    auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    return dateOfTicks(*ticks);
}

std::optional<ProcessInfo> ProcessTable::info(pid_t pid) const {
    auto stat = readStat(pid);
    auto owner = uid(pid);
    // The stat and the owner are required, but the executable path and start time are not: a
    // kernel thread has no readable exe link and is still reported, with an empty path.
    if (!stat || !owner) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.parentPid = stat->parentPid;
    info.uid = *owner;
    info.name = stat->name;
    info.executablePath = executablePath(pid);
    info.startTicks = stat->startTicks;
    if (auto start = dateOfTicks(stat->startTicks)) info.startTime = *start;
    return info;
}

std::vector<ProcessInfo> ProcessTable::processes() const {
    std::vector<ProcessInfo> result;
    for (pid_t pid : pids()) {
        // A process that ended after the listing has no info any more and is left out.
        if (auto i = info(pid)) result.push_back(std::move(*i));
    }
    return result;
}

std::optional<std::string> ProcessTable::cgroupPath(pid_t pid) const {
    auto data = readProcFile(entry(pid, "cgroup"));
    if (!data) return std::nullopt;
    std::optional<std::string> systemd;
    std::istringstream lines(*data);
    for (std::string line; std::getline(lines, line);) {
        // "hierarchy-id:controllers:path"; the path may itself hold ':'.
        auto first = line.find(':');
        if (first == std::string::npos) continue;
        auto second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string id = line.substr(0, first);
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        // The unified hierarchy wins wherever its line stands. In "0::/a.scope" the colons are at
        // 1 and 2, so the id is "0", the controllers are empty and the path is "/a.scope". The
        // name=systemd line is kept only as a fallback for when no such line turns up.
        if (id == "0" && controllers.empty()) return path;
        if (controllers == "name=systemd") systemd = path;
    }
    return systemd;
}

// Hands back the link itself, unresolved. Following it leads into the file system as that process
// sees it, which is how a file inside a sandbox can be reached.
std::filesystem::path ProcessTable::rootDirectory(pid_t pid) const { return entry(pid, "root"); }

}  // namespace kestovar
