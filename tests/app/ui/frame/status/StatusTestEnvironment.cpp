/*
 * Gives the test binary a private home folder and empties the standard settings store as each test
 * starts. Two variables register a global environment and a listener while the program loads.
 * googletest then runs SetUp before the first test, which points the XDG and KESTOVAR variables
 * into a temporary folder, and TearDown after the last. xdgConfigHome asks that environment for
 * its folder, so it may be called only after SetUp.
 */
#include "tests/app/ui/frame/status/StatusTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shared/settings/DefaultsKey.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::ui::test {
namespace {

class TempHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<testing::TempDir>();
        const auto& root = dir_->path();
        for (const char* sub : {"config", "state", "runtime", "data", "cache"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::create_directories(root / "config" / "kestovar");
        set("XDG_CONFIG_HOME", root / "config");
        set("XDG_STATE_HOME", root / "state");
        set("XDG_RUNTIME_DIR", root / "runtime");
        set("XDG_DATA_HOME", root / "data");
        set("XDG_CACHE_HOME", root / "cache");
        set("KESTOVAR_CONFIG_DIR", root / "config" / "kestovar");
        set("KESTOVAR_STATE_DIR", root / "state" / "kestovar");
        set("KESTOVAR_RUNTIME_DIR", root / "runtime" / "kestovar");
    }
    void TearDown() override {
        // The variables are let go before the folder they point into.
        env_.clear();
        dir_.reset();
    }
    std::filesystem::path configHome() const { return dir_->path() / "config"; }

private:
    void set(const char* name, const std::filesystem::path& value) {
        env_.push_back(std::make_unique<testing::ScopedEnv>(name, value.string()));
    }
    std::unique_ptr<testing::TempDir> dir_;
    std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

// googletest owns the environment and deletes it, hence the plain pointer.
TempHome* const kTempHome = static_cast<TempHome*>(::testing::AddGlobalTestEnvironment(new TempHome));

class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        userDefaults(DefaultsStore::standard).removePersistentDomain();
    }
};
// The value is unused; its initializer is what registers the listener, which googletest then owns.
const bool kFreshSettings = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return true;
}();

}  // namespace

const std::filesystem::path& xdgConfigHome() {
    static const std::filesystem::path path = kTempHome->configHome();
    return path;
}

}  // namespace kestovar::ui::test
