// The state, runtime and XDG folders of the popover's tests are fresh temporary
// ones (the settings folder and its reset per test come with the model tests'
// environment, linked in as well).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

class TemporaryFolders : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            auto& dir = dirs_.emplace_back(std::make_unique<testing::TempDir>());
            envs_.emplace_back(std::make_unique<testing::ScopedEnv>(name, dir->path().string()));
        }
    }
    void TearDown() override {
        envs_.clear();
        dirs_.clear();
    }

private:
    std::vector<std::unique_ptr<testing::TempDir>> dirs_;
    std::vector<std::unique_ptr<testing::ScopedEnv>> envs_;
};
const auto* const kTemporaryFolders = ::testing::AddGlobalTestEnvironment(new TemporaryFolders);

}  // namespace
}  // namespace kestovar
