/*
 * Stores the path of an application's program in a one-line text file and reads it back for an
 * installed extension. Writer and reader both take the file's place from applicationRecordFile, so
 * they agree on it. Reading checks ownership and mode first and then the content, and a failure at
 * either stage gives nothing.
 */
#include "platform/sysext/ApplicationRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/core/AtomicFile.h"

namespace kestovar {
namespace {

bool ownedAndClosedToOthers(const std::filesystem::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // lstat does not follow links, so a link standing in for the file or folder fails here.
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    // 022 is the write bit of group and others: 0644 passes, 0664 does not.
    return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::filesystem::path applicationRecordFile(const std::filesystem::path& installedBundle) {
    const auto bundle = installedBundle.lexically_normal();
    const auto name = bundle.has_filename() ? bundle.filename() : bundle.parent_path().filename();
    return bundle.parent_path() / (name.string() + ".application");
}

bool writeApplicationRecord(const std::filesystem::path& installedBundle, const std::filesystem::path& executable,
                            std::error_code& ec) {
    return writeFileAtomically(applicationRecordFile(installedBundle), executable.string() + "\n", 0644, ec);
}

std::optional<std::filesystem::path> readApplicationRecord(const std::filesystem::path& installedBundle) {
    const auto file = applicationRecordFile(installedBundle);
    // The folder counts as much as the file, since whoever may write a folder can swap the files
    // in it.
    if (!ownedAndClosedToOthers(file.parent_path(), true) || !ownedAndClosedToOthers(file, false)) return std::nullopt;
    std::error_code ec;
    auto text = readSmallFile(file, ec, 4096);
    if (!text) return std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    std::filesystem::path executable(line);
    // A NUL would cut the path short once it is handed on as a C string.
    if (line.empty() || !executable.is_absolute() || line.find('\0') != std::string::npos) return std::nullopt;
    return executable.lexically_normal();
}

}  // namespace kestovar
