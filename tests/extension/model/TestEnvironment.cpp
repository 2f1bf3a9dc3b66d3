// Points every state and configuration folder at a temporary folder for the
// whole test program, and removes it afterwards.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

class TemporaryFolders : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kestovar-extension-model-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* name : {"KESTOVAR_CONFIG_DIR", "KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR",
                                 "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const auto folder = root_ / name;
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TemporaryFolders);

}  // namespace
