#pragma once
// The folders of this test binary: every settings store, state and runtime
// folder and the XDG home lie in one temporary folder, set before the first
// store is opened; each test starts with nothing stored.
#include <filesystem>

namespace kestovar::ui::test {

// The XDG config home of the binary; the defaults files live in its "kestovar" folder.
const std::filesystem::path& xdgConfigHome();

}  // namespace kestovar::ui::test
