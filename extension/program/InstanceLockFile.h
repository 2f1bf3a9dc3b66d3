#pragma once
// Where a system-mode filter program takes its one-instance lock: a folder of
// root's fixed for the whole machine, whatever runtime folder the program was
// given, so that two programs that would hook the same cgroup always meet.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestovar {

inline constexpr const char* kMachineLockFolder = "/run/kestovar";
// The lock of the programs that hook the whole cgroup hierarchy.
inline constexpr const char* kInstanceLockFile = "filter-program.lock";

// kInstanceLockFile when the program hooks the whole hierarchy; one named after
// the cgroup it is confined to otherwise (that cgroup itself, however it is
// spelled; one that is not there, by its name).
inline std::filesystem::path instanceLockFile(const std::optional<std::filesystem::path>& hookedCgroup) {
    const std::filesystem::path folder(kMachineLockFolder);
    if (!hookedCgroup) return folder / kInstanceLockFile;
    struct stat st {};
    if (::stat(hookedCgroup->c_str(), &st) == 0)
        return folder / ("filter-program.cgroup-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock");
    const auto name = hookedCgroup->lexically_normal().string();
    return folder / ("filter-program.cgroup-" + std::to_string(std::hash<std::string>{}(name)) + ".lock");
}

}  // namespace kestovar
