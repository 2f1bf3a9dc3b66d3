#pragma once
// Where the application may run from: a bundle below one of the allowed
// folders (the install prefix, and the build folder this build staged the
// bundle in). The running program is judged by its canonical
// executable path, so a symbolic link into an allowed folder passes and a copy
// elsewhere does not.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

struct LocationVerdict {
    bool allowed = true;
    // The bundle the executable belongs to (absent: not inside a bundle).
    std::optional<std::filesystem::path> bundle;
    // "/" and the bundle's first folder, as the log line names it.
    std::string rootFolder;
};

class PathCheck {
public:
    // The bundle holding `executable` (<bundle>/Contents/bin/<name>), after
    // resolving every symbolic link; absent when it lies in no bundle.
    static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);
    // Judges `executable` against the allowed folders (compared canonically, whole components).
    static LocationVerdict judge(const std::filesystem::path& executable,
                                 const std::vector<std::filesystem::path>& allowedFolders);
    // The folders this process may run from, in either run mode: the install
    // prefix and the folder holding the bundle this build staged.
    static std::vector<std::filesystem::path> allowedFolders();
    // Checks this process (/proc/self/exe); when refused, logs, shows the
    // critical alert and returns false (the caller ends the program).
    static bool verifyLocation();
    static bool verifyLocation(const std::filesystem::path& executable,
                               const std::vector<std::filesystem::path>& allowedFolders);
};

}  // namespace kestovar
