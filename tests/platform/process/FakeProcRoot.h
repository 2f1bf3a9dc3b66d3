#pragma once
// A copy of /proc and of the cgroup tree, written by a test: processes with
// their parent, start time, executable and cgroup.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/platform/process/TestSupport.h"

namespace kestovar::testing {

class FakeProcRoot {
public:
    FakeProcRoot() {
        writeFile(proc() / "stat", "cpu 0 0 0 0\nbtime 1700000000\n");
        std::filesystem::create_directories(cgroups());
    }

    std::filesystem::path proc() const { return dir_ / "proc"; }
    std::filesystem::path cgroups() const { return dir_ / "cgroup"; }

    // A process; `exe` may name a file that does not exist. With a cgroup,
    // the process is also listed in that folder's cgroup.procs.
    void add(pid_t pid, pid_t parent, std::uint64_t startTicks, const std::optional<std::string>& exe,
             const std::optional<std::string>& cgroup = std::nullopt, uid_t uid = 1000) {
        auto folder = proc() / std::to_string(pid);
        std::string stat = std::to_string(pid) + " (proc" + std::to_string(pid) + ") S " + std::to_string(parent);
        for (int field = 5; field <= 21; ++field) stat += " 0";
        stat += " " + std::to_string(startTicks) + " 0 0\n";
        writeFile(folder / "stat", stat);
        writeFile(folder / "status", "Name:\tproc\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
        if (exe) std::filesystem::create_symlink(*exe, folder / "exe");
        if (cgroup) {
            writeFile(folder / "cgroup", "0::" + *cgroup + "\n");
            auto procs = cgroups() / std::filesystem::path(*cgroup).relative_path() / "cgroup.procs";
            std::string listed = std::filesystem::exists(procs) ? readFile(procs) : "";
            writeFile(procs, listed + std::to_string(pid) + "\n");
        }
    }

    // The process ends: its /proc folder goes (its pid may then be added again).
    void remove(pid_t pid) { std::filesystem::remove_all(proc() / std::to_string(pid)); }

private:
    ScopedTempDir dir_;
};

}  // namespace kestovar::testing
