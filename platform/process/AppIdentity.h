#pragma once
// Who a process belongs to, as far as Linux tells: the application id of its
// sandbox (flatpak, snap), the desktop entry that launched it (read from the
// systemd unit that a desktop launcher puts it in), else its executable.
// There is no code signing here: this is the stand-in for a signing identifier.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/process/ProcessTable.h"

namespace kestovar {

struct AppIdentity {
    enum class Kind { desktopEntry, flatpak, snap, executable };
    Kind kind = Kind::executable;
    // A desktop-file id without ".desktop", a flatpak application id, a snap
    // name, or the canonical executable path.
    std::string id;

    bool operator==(const AppIdentity&) const = default;
};

const char* appIdentityKindName(AppIdentity::Kind kind);

// The identity named by a cgroup path, when a sandbox or a desktop launcher
// made its unit: "app-flatpak-<id>-<n>.scope", "snap.<name>.<app>-<n>.scope",
// "app[-<launcher>]-<desktop id>-<n>.scope", "app[-<launcher>]-<desktop id>[@<n>].service".
std::optional<AppIdentity> appIdentityFromCgroup(const std::string& cgroupPath);

// The flatpak application id in the text of a ".flatpak-info" file.
std::optional<std::string> flatpakIdFromInfo(const std::string& flatpakInfo);

// The identity of a running process; nothing when the process is gone or
// none of its sources can be read.
std::optional<AppIdentity> appIdentity(const ProcessTable& table, pid_t pid);

}  // namespace kestovar
