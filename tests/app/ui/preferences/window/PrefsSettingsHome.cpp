/*
 * Points a test binary's settings at a temporary folder and empties them before each test. Two
 * constants register an environment and a listener with googletest while statics are initialised,
 * so both are in place before the tests run. The environment sets the variables and owns the
 * folder.
 */
#include "tests/app/ui/preferences/window/PrefsSettingsHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shared/settings/DefaultsKey.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::ui::test {
namespace {

class PrefsTempHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<testing::TempDir>();
        const auto& root = dir_->path();
        // Only config gets its kestovar subfolder; those named below for state and runtime do not
        // exist yet.
        for (const char* sub : {"config/kestovar", "state", "runtime", "data", "cache"})
            std::filesystem::create_directories(root / sub);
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
        // The variables' guards go before the folder they point into.
        env_.clear();
        dir_.reset();
    }
    std::filesystem::path root() const { return dir_->path(); }

private:
    void set(const char* name, const std::filesystem::path& value) {
        env_.push_back(std::make_unique<testing::ScopedEnv>(name, value.string()));
    }
    std::unique_ptr<testing::TempDir> dir_;
    std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

PrefsTempHome* const kPrefsTempHome = static_cast<PrefsTempHome*>(::testing::AddGlobalTestEnvironment(new PrefsTempHome));

class PrefsFreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        userDefaults(DefaultsStore::standard).removePersistentDomain();
    }
};
const bool kPrefsFreshSettings = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrefsFreshSettings);
    return true;
}();

}  // namespace

// First call it after SetUp: before that there is no folder to read. The path is kept from then
// on.
const std::filesystem::path& prefsTestHome() {
    static const std::filesystem::path path = kPrefsTempHome->root();
    return path;
}

}  // namespace kestovar::ui::test
