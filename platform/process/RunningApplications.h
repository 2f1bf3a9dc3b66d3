#pragma once
// The running applications of one user: every process of that user that runs
// a program file, with the application it belongs to (its identity) and,
// when the program lies in a bundle, that bundle's identifier.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/AppIdentity.h"
#include "platform/process/ProcessTable.h"

namespace kestovar {

struct RunningApplication {
    pid_t pid = 0;
    std::filesystem::path executablePath;
    std::optional<AppIdentity> identity;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::filesystem::path> bundleURL;
    std::string localizedName;  // the bundle's name, else the process name

    std::string description() const;
};

class RunningApplications {
public:
    explicit RunningApplications(ProcessTable table = ProcessTable(), uid_t user = ::getuid());

    std::vector<RunningApplication> list() const;
    std::optional<RunningApplication> application(pid_t pid) const;
    // True when a process of the user runs the program of a bundle with this identifier.
    bool isRunning(const std::string& bundleIdentifier) const;

private:
    ProcessTable table_;
    uid_t user_;
};

}  // namespace kestovar
