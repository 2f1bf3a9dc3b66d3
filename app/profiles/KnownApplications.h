#pragma once
// Whether a bundle identifier or path still names something the application
// knows: one of its own group keys ("kestovar.group..."), an installed
// application with that identifier, or an existing file. The migration
// drops the rows of applications that are gone; the check itself is the one
// the filter program uses too.
#include <functional>
#include <string>

#include "shared/apps/BundleInformation.h"

namespace kestovar {

using KnownApplicationCheck = std::function<bool(const std::string&)>;

}  // namespace kestovar
