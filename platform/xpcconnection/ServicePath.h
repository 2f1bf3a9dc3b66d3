#pragma once
// Where named services listen. A service name maps to "<name>.socket" in the
// runtime directory:
//   KESTOVAR_RUNTIME_DIR when set (tests), else
//   $XDG_RUNTIME_DIR/kestovar (session mode), else
//   /run/kestovar (system mode: the filter program runs as root).
// Clients look in the session directory first, then in /run/kestovar, so a
// session's application reaches a system-mode service too.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestovar::xpc {

// Letters, digits, '.', '-' and '_', not starting with '.', at most 80 characters.
bool isValidServiceName(std::string_view name);

// The directory a listener of this process binds in; nothing when there is none
// (no override, no XDG_RUNTIME_DIR and not root).
std::optional<std::filesystem::path> listeningDirectory();

// The socket paths a client tries for `name`, in order; empty for an invalid name.
std::vector<std::filesystem::path> serviceSocketCandidates(std::string_view name);

// The socket file of `name` inside `directory`.
std::filesystem::path serviceSocketPath(const std::filesystem::path& directory, std::string_view name);

// Whether something accepts connections on one of the service's sockets now.
bool serviceAcceptsConnections(std::string_view name);

}  // namespace kestovar::xpc
