#pragma once
// Where the cgroup2 hierarchy is mounted, read from /proc/self/mountinfo: it
// is not always /sys/fs/cgroup (hybrid set-ups mount it elsewhere).
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestovar {

// The first cgroup2 mount point in the given mountinfo text.
std::optional<std::filesystem::path> cgroup2MountIn(std::string_view mountinfo);
// The same for this process (nothing when cgroup2 is not mounted or mountinfo cannot be read).
std::optional<std::filesystem::path> cgroup2Mount();

}  // namespace kestovar
