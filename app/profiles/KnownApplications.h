#pragma once
// Whether a bundle identifier or path still names something the application
// knows: one of its own group keys ("kestovar.group..."), an installed
// application with that identifier, or an existing file. The migration
// drops the rows of applications that are gone.
#include <functional>
#include <string>

namespace kestovar {

using KnownApplicationCheck = std::function<bool(const std::string&)>;

bool isKnownApplicationOrGroup(const std::string& bundleOrPath);

}  // namespace kestovar
