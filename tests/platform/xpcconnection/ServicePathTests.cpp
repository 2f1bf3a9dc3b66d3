/*
 * Checks which service names are accepted, and how two environment variables decide the directory
 * a service listens in and the ordered socket paths tried for it. The environment belongs to the
 * whole process, so tests that change it do so through a local guard. Its destructor puts the old
 * values back even when a failed ASSERT leaves the test early.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/xpcconnection/ServicePath.h"

namespace kestovar::xpc {
namespace {

// Sets or clears environment variables for one test and restores them after.
class ScopedVariables {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        // The first call for a name records its value; a later one must not, or the destructor
        // would restore a value the test itself had set.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied into a string because the setenv below may invalidate the pointer getenv
            // returned.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedVariables() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // An empty optional means the variable was not set, so it is unset again rather than left as
    // an empty string.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ServicePathTests, ServiceNamesThatCouldNotNameAFileAreInvalid) {
    // The length limit lies at 80: 80 letters pass, 81 fail. The last name passes its length, 8,
    // since the literal alone would end at the NUL and give "nul".
    const std::pair<std::string, bool> cases[] = {
        {"local.kestovar.Kestovar.FilterExtension", true},
        {"a-b_c.9", true},
        {"", false},
        {".hidden", false},
        {"../escape", false},
        {"dir/name", false},
        {"space name", false},
        {std::string(80, 'a'), true},
        {std::string(81, 'a'), false},
        {std::string("nul\0byte", 8), false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(isValidServiceName(name), valid) << name;
        EXPECT_EQ(serviceSocketCandidates(name).empty(), !valid) << name;
    }
}

TEST(ServicePathTests, OverrideIsTheOnlyPlaceTriedWhenSet) {
    ScopedVariables env;
    env.set("KESTOVAR_RUNTIME_DIR", "/tmp/override");
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(listeningDirectory(), std::filesystem::path("/tmp/override"));
    auto paths = serviceSocketCandidates("svc");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], std::filesystem::path("/tmp/override/svc.socket"));
}

TEST(ServicePathTests, SessionDirectoryComesBeforeTheSystemOne) {
    ScopedVariables env;
    // Cleared first, as a value inherited from the shell would override both directories tested
    // here.
    env.set("KESTOVAR_RUNTIME_DIR", std::nullopt);
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(listeningDirectory(), std::filesystem::path("/run/user/1000/kestovar"));
    auto paths = serviceSocketCandidates("svc");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], std::filesystem::path("/run/user/1000/kestovar/svc.socket"));
    EXPECT_EQ(paths[1], std::filesystem::path("/run/kestovar/svc.socket"));

    env.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(serviceSocketCandidates("svc"),
              std::vector<std::filesystem::path>{std::filesystem::path("/run/kestovar/svc.socket")});
    // Without a session directory root listens in the system one, while other users get no
    // directory, though clients still try the system path.
    if (::geteuid() == 0) {
        EXPECT_EQ(listeningDirectory(), std::filesystem::path("/run/kestovar"));
    } else {
        EXPECT_EQ(listeningDirectory(), std::nullopt);
    }
}

}  // namespace
}  // namespace kestovar::xpc
