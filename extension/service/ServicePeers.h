#pragma once
// Who may use the extension's service, and which of its peers is the
// application. Only root and the configured user get in. Of those, only the
// application's own program counts for the model-sync grant: another program
// of the same user (a dump tool, a stray client held open) can neither take
// the endpoint nor lock the application out of it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/xpcconnection/PeerCredentials.h"

namespace kestovar {

// Names the user a root filter program serves: a uid or an account name.
inline constexpr const char* kFilterUserVariable = "KESTOVAR_FILTER_USER";

struct ServicePeers {
    // Besides root, the one user let in.
    uid_t allowedUser = 0;
    // The installed application's executable; without one every admitted peer counts as the application,
    // unless `noApplication` says that none does.
    std::optional<std::filesystem::path> applicationExecutable;
    bool noApplication = false;

    bool admits(const xpc::PeerCredentials& credentials) const;
    // Whether the process runs the application's executable (read from /proc at acceptance).
    bool isApplication(pid_t pid) const;
};

// The user the service lets in besides root. Run as a user (session mode): that
// user; the variable is not looked at. Run as root (system mode): the user
// KESTOVAR_FILTER_USER names, or root alone when it is missing or names nobody
// known (logged).
uid_t configuredFilterUser();
// The same, from a given effective user and variable value.
uid_t configuredFilterUser(uid_t effectiveUser, const char* variable);

// The executable a process runs, "(deleted)" left off; nothing when it cannot be read.
std::optional<std::filesystem::path> executableOfProcess(pid_t pid);

}  // namespace kestovar
