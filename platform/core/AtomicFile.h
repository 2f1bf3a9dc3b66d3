#pragma once
// Small state files written so that a reader sees the old or the new content,
// never a part: a temporary file in the same folder, synced, then renamed.
// The temporary file has a fixed name (".<name>.new") and a lock, so writers
// of one file take turns and what a killed writer left is reused next time.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestovar {

// A name made of letters, digits, '.', '-' and '_' that does not start with
// '.': safe as a file name of its own (identifiers that name state files).
bool isPlainFileName(std::string_view name);

// Creates the parent folder when needed. Returns false with `error` set on failure.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                         std::error_code& error);

// The whole file, up to `cap` bytes (more is an error: file_too_large);
// nothing with `error` set when it cannot be read (no_such_file_or_directory when missing).
// Only a regular file is read: the path may be in another process's hands
// (/proc/<pid>/root/...), so a FIFO, socket or device is refused at once
// (notRegularFileError(); a folder gives is_a_directory) instead of blocking.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::error_code& error,
                                         size_t cap = 1024 * 1024);

// The error readSmallFile answers for a FIFO, socket or device: "not a regular file".
std::error_code notRegularFileError();

}  // namespace kestovar
