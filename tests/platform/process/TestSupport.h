#pragma once
// Temporary folders and environment overrides for tests of the session
// layers, which find their folders through HOME and the XDG variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>

#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::testing {

class ScopedTempDir : public TempDir {
public:
    std::filesystem::path operator/(const std::string& child) const { return path() / child; }
};

// Any number of environment overrides, undone in reverse order.
class EnvOverrides {
public:
    EnvOverrides() = default;
    EnvOverrides(const EnvOverrides&) = delete;
    EnvOverrides& operator=(const EnvOverrides&) = delete;
    ~EnvOverrides() {
        while (!overrides_.empty()) overrides_.pop_back();
    }
    // nullopt unsets the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        overrides_.emplace_back(name.c_str(), value ? value->c_str() : nullptr);
    }

private:
    std::list<ScopedEnv> overrides_;
};

// A temporary HOME with XDG folders inside it, and the variables pointing there.
class SessionSandbox {
public:
    SessionSandbox() {
        env_.set("HOME", dir_.path().string());
        env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
        env_.set("XDG_CONFIG_DIRS", (dir_.path() / "etc-xdg").string());
        env_.set("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
        for (const char* name : {"KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "KESTOVAR_CONFIG_DIR"})
            env_.set(name, std::nullopt);
        std::filesystem::create_directories(dir_.path() / "config");
        std::filesystem::create_directories(dir_.path() / "run");
    }
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path configHome() const { return dir_.path() / "config"; }
    std::filesystem::path configDirs() const { return dir_.path() / "etc-xdg"; }
    EnvOverrides& env() { return env_; }

private:
    TempDir dir_;
    EnvOverrides env_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestovar::testing
