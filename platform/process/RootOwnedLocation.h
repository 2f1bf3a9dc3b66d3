#pragma once
// Whether a program file lies where only root can have put it: the file and
// every folder above it belong to root and are writable by no one else.
// Names that only root may claim (system groups) are granted to such
// programs alone.
#include <filesystem>

namespace kestovar {

// False for a path that does not exist, or whose file or any folder above it
// is owned by another user or writable by group or others (so nothing below
// a world-writable folder such as /tmp qualifies).
bool liesInRootOwnedLocation(const std::filesystem::path& path);

}  // namespace kestovar
