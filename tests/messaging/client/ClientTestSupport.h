#pragma once
// Shared by the tests that talk to the fake extension process: a private
// settings folder for the process, the fake's process, and main-queue pumping.
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar::test {

// Points the user defaults at a fresh folder before anything opens them; the
// folder goes when the test binary ends.
inline const std::filesystem::path& privateConfigHome() {
    static const struct Home {
        std::filesystem::path path;
        Home() {
            char pattern[] = "/tmp/kestovar-client-config-XXXXXX";
            path = ::mkdtemp(pattern);
            ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        }
        ~Home() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } home;
    return home.path;
}

// The fake extension serving `service`; ready() once it listens.
class FakeExtensionProcess {
public:
    FakeExtensionProcess(const std::string& service, std::vector<std::string> options = {})
        : process_(FAKE_FILTER_EXTENSION, withService(service, std::move(options))) {
        ready_ = process_.waitForLine() == std::optional<std::string>("ready");
    }
    bool ready() const { return ready_; }
    // The next line that starts with `prefix`, or nothing.
    std::optional<std::string> waitForLineStartingWith(const std::string& prefix) {
        for (;;) {
            auto line = process_.waitForLine();
            if (!line || line->rfind(prefix, 0) == 0) return line;
        }
    }
    std::optional<std::string> nextLine() { return process_.waitForLine(); }
    void kill() { process_.kill(); }

private:
    static std::vector<std::string> withService(const std::string& service, std::vector<std::string> options) {
        options.insert(options.begin(), service);
        return options;
    }
    xpc::test::ChildProcess process_;
    bool ready_ = false;
};

inline bool pumpMainUntil(const std::function<bool()>& predicate) { return RunLoop::runUntil(predicate, 15.0); }

}  // namespace kestovar::test
