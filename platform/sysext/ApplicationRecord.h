#pragma once
// Which application an installed extension belongs to. System mode installs the
// extension in root's state folder (<state>/SystemExtensions/<id>), where no
// application bundle lies around it; root records the application's program
// next to it at activation (<id>.application), so that the extension grants
// its model-sync endpoint to that program only.
#include <filesystem>
#include <optional>
#include <system_error>

namespace kestovar {

std::filesystem::path applicationRecordFile(const std::filesystem::path& installedBundle);

// Writes the record (mode 0644, replacing an older one).
bool writeApplicationRecord(const std::filesystem::path& installedBundle, const std::filesystem::path& executable,
                            std::error_code& ec);

// The recorded program, only when the record and its folder belong to this
// process's user and nobody else may write them; nothing otherwise.
std::optional<std::filesystem::path> readApplicationRecord(const std::filesystem::path& installedBundle);

}  // namespace kestovar
