// Besides the settings folder (ModelTestEnvironment.cpp), every folder the
// programs write to points into one temporary folder for this test binary.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

class Folders : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<testing::TempDir>();
        for (const char* name : {"KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const auto dir = root_->path() / name;
            std::filesystem::create_directories(dir);
            envs_.push_back(std::make_unique<testing::ScopedEnv>(name, dir.c_str()));
        }
    }
    void TearDown() override {
        envs_.clear();
        root_.reset();
    }

private:
    std::unique_ptr<testing::TempDir> root_;
    std::vector<std::unique_ptr<testing::ScopedEnv>> envs_;
};
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new Folders);

}  // namespace
}  // namespace kestovar
