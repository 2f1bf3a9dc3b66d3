// Every settings store of this test binary lives in one temporary folder, set
// before the first store is opened; each test starts with nothing stored.
#include <gtest/gtest.h>

#include "shared/settings/DefaultsKey.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

class ConfigFolder : public ::testing::Environment {
public:
    void SetUp() override { config_ = std::make_unique<testing::ScopedConfigDir>(); }
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<testing::ScopedConfigDir> config_;
};
const auto* const kConfigFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        userDefaults(DefaultsStore::standard).removePersistentDomain();
    }
};
const bool kFreshSettings = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return true;
}();

}  // namespace
}  // namespace kestovar
