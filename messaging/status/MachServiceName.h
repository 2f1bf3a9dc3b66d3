#pragma once
// The service name a bundle declares in its Info.plist
// (NetworkExtension / NEMachServiceName). Both programs read it: the
// application from the extension bundle it connects to, the extension from its
// own bundle when it starts its service.
#include <optional>
#include <string>

#include "platform/bundle/Bundle.h"

namespace kestovar {

// The name, or nothing when the dictionary or the entry is missing or of another kind.
std::optional<std::string> findMachServiceName(const Bundle& bundle);
// The name; a bundle without one ends the process ("Mach service name missing from Info.plist").
std::string machServiceName(const Bundle& bundle);

}  // namespace kestovar
