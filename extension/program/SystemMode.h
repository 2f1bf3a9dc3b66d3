#pragma once
// The filter program in system mode: it runs as root, listens in
// /run/kestovar, keeps its state in /var/lib/kestovar, sees the machine's
// flows through the kernel flow source and the DNS answers through the
// netfilter log.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "extension/program/InstanceLock.h"
#include "extension/program/InstanceLockFile.h"

namespace kestovar {

class DnsPacketTap;
class KernelPolicy;
class RootLogKeeper;

// Takes the arguments a system-mode start passes (--system-mode, --filter-user
// <uid>) into the environment the program's layers read, and what the start asks
// of the program itself. False, with `why`, for arguments it does not know.
struct SystemModeArguments {
    bool restartOnFailure = false;  // started without systemd: supervise itself
};
bool takeSystemModeArguments(int argc, char** argv, SystemModeArguments& arguments, std::string& why);

// A folder of root's that others may read but not change: made when missing,
// write access for others taken away; refused when it is a link or another
// user's. Why it cannot serve, or nothing.
std::optional<std::string> prepareRootFolder(const std::filesystem::path& folder);

// Sends a root program's output to the log file in root's state folder unless it already leads
// to a place of root's alone (see RootOutput.h). Why that log cannot be used, or nothing.
std::optional<std::string> sendSystemModeOutputToRootLog();

// Prepares the folders (and points the layers at them), takes the one-instance
// lock, chooses the kernel flow source (a scenario named by
// KESTOVAR_FLOW_SCENARIO still wins) and starts the DNS tap. Why system mode
// cannot run, or nothing.
struct SystemModeRun {
    InstanceLock instance;
    std::unique_ptr<DnsPacketTap> dnsTap;  // none when the netfilter log is unavailable
    std::unique_ptr<RootLogKeeper> logKeeper;
    SystemModeRun();
    ~SystemModeRun();
};
std::optional<std::string> setUpSystemMode(SystemModeRun& run);

// The kernel flow source made for system mode, where the engine hands the rules
// the kernel enforces alone; none in session mode.
std::shared_ptr<KernelPolicy> systemModeKernelPolicy();

}  // namespace kestovar
