#pragma once
// The settings of a preferences test binary: every XDG folder in one temporary
// folder, set before the first store opens; each test starts with nothing stored.
#include <filesystem>

namespace kestovar::ui::test {

const std::filesystem::path& prefsTestHome();

}  // namespace kestovar::ui::test
