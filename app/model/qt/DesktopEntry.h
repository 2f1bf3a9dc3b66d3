#pragma once
// Reads one key of the "[Desktop Entry]" group of a freedesktop desktop entry.
#include <QString>

namespace kestovar {

// The key's value, trimmed; empty when the file is missing, too large or has no such key.
QString desktopEntryValue(const QString& path, const QString& key);

}  // namespace kestovar
