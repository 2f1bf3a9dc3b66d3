#pragma once
// For the filter program's end-to-end test: temporary folders for every state
// and runtime variable, stand-in application processes with real /proc
// entries, the scripted scenario's verdict log, and session-mode activation.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysext/SystemExtension.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar::program_test {

using xpc::test::eventually;
using xpc::test::kPatience;

// A folder removed with everything in it; the variables the programs read point inside it.
class Sandbox {
public:
    Sandbox() {
        char pattern[] = "/tmp/kestovar-program-XXXXXX";
        root_ = ::mkdtemp(pattern);
        removeAgainAtExit(root_);
        for (const char* name : {"KESTOVAR_CONFIG_DIR", "KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const auto folder = root_ / name;
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

    // A file a scenario's "waitForFile" event waits for, and opening it.
    std::filesystem::path gateFile(const std::string& name) const { return root_ / ("gate-" + name); }
    void openGate(const std::string& name) const { std::ofstream(gateFile(name)) << "go\n"; }
    // Where the scenario's source appends its verdicts.
    std::filesystem::path verdictLog() const { return root_ / "verdicts.jsonl"; }

private:
    // The standard defaults keep the folder they were first opened in for the whole
    // test program, so a later test's settings write lands in an earlier sandbox
    // after it was removed: every sandbox is removed once more when the program ends.
    static void removeAgainAtExit(const std::filesystem::path& root) {
        static auto* roots = new std::vector<std::filesystem::path>();
        static const bool registered = std::atexit([] {
            for (const auto& each : *roots) {
                std::error_code ignored;
                std::filesystem::remove_all(each, ignored);
            }
        }) == 0;
        (void)registered;
        roots->push_back(root);
    }

    std::filesystem::path root_;
};

// A running process standing for an application: a copy of sleep under the application's name.
class StandInProcess {
public:
    StandInProcess(const std::filesystem::path& folder, const std::string& name) : path_(folder / name) {
        std::filesystem::copy_file("/bin/sleep", path_, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path_.c_str(), 0755);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(path_.c_str(), path_.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The start time names the process in /proc/<pid>/stat (field 22).
        eventually([&] {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            auto close = text.rfind(')');
            if (close == std::string::npos) return false;
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            for (int i = 3; i <= 22 && fields >> field; ++i)
                if (i == 22) startTime_ = std::stoull(field);
            return startTime_ != 0 && std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe") == path_;
        });
    }
    ~StandInProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    std::uint64_t startTime() const { return startTime_; }
    const std::filesystem::path& path() const { return path_; }

    nlohmann::json scenarioEntry() const {
        return {{"pid", pid_}, {"startTime", startTime_}, {"path", path_.string()}, {"uid", ::getuid()}};
    }

private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
    std::uint64_t startTime_ = 0;
};

// A process whose executable reads as a system daemon's, in a root-owned place: a
// copy of sleep bound over that file in a mount namespace of the process's own,
// so nothing changes for the rest of the machine. Needs root; ready() says whether it runs.
class SystemDaemonStandIn {
public:
    SystemDaemonStandIn(const std::filesystem::path& folder, const std::filesystem::path& daemon) : path_(daemon) {
        const auto copy = folder / "daemon-sleep";
        std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
        if (::geteuid() != 0 || !std::filesystem::exists(daemon)) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(copy.c_str(), daemon.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(126);
            ::execl(daemon.c_str(), daemon.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::error_code ec;
        ready_ = pid_ > 0 && eventually([&] {
            return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == daemon &&
                   std::filesystem::exists("/proc/" + std::to_string(pid_) + "/stat");
        });
    }
    ~SystemDaemonStandIn() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    nlohmann::json scenarioEntry() const { return {{"pid", pid_}, {"path", path_.string()}, {"uid", 0}}; }

private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct Verdict {
    std::string flow;
    std::string origin;
    std::string verdict;
};

// The lines the scripted source appended to its verdict log so far.
inline std::vector<Verdict> readVerdicts(const std::filesystem::path& log) {
    std::vector<Verdict> verdicts;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;  // a line being written
        verdicts.push_back({entry.value("flow", ""), entry.value("origin", ""), entry.value("verdict", "")});
    }
    return verdicts;
}

// The first verdict of `flow` given at `origin` ("new flow", "update"), once it was given.
inline std::optional<std::string> verdictOf(const std::filesystem::path& log, const std::string& flow,
                                            const std::string& origin) {
    std::optional<std::string> found;
    eventually([&] {
        for (const auto& v : readVerdicts(log))
            if (v.flow == flow && v.origin == origin) {
                found = v.verdict;
                return true;
            }
        return false;
    });
    return found;
}

// Activation and deactivation in session mode, as the application asks for them.
class Activation final : public SystemExtensionRequestDelegate {
public:
    SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest&, const SystemExtensionProperties&,
                                                                 const SystemExtensionProperties&) override {
        return SystemExtensionReplacementAction::replace;
    }
    void requestNeedsUserApproval(SystemExtensionRequest&) override {}
    void requestDidFinish(SystemExtensionRequest&, SystemExtensionRequestResult) override { done_.set_value(""); }
    void requestDidFail(SystemExtensionRequest&, const SystemExtensionError& error) override {
        done_.set_value(error.localizedDescription().empty() ? "failed" : error.localizedDescription());
    }
    // Empty when the request finished; why it failed otherwise.
    std::string outcome() {
        auto future = done_.get_future();
        if (future.wait_for(kPatience) != std::future_status::ready) return "no answer";
        return future.get();
    }

    static std::string run(SystemExtensionManager& manager, std::shared_ptr<SystemExtensionRequest> request) {
        auto delegate = std::make_shared<Activation>();
        request->setDelegate(delegate);
        manager.submitRequest(std::move(request));
        return delegate->outcome();
    }

private:
    std::promise<std::string> done_;
};

}  // namespace kestovar::program_test
