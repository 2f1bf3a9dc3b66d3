#pragma once
// A domain list as it travels on the extension's XPC service: an archive
// dictionary holding the list's coded form under "lowLevelObject". Failures
// are logged with the plain system log and give no archive entry or no list,
// never an exception: the service then simply receives no list.
#include <memory>

#include "platform/xpc/XPCObject.h"
#include "shared/model/DomainList.h"

namespace kestovar {

inline constexpr std::string_view kDomainListArchiveKey = "lowLevelObject";

// The archive dictionary; empty when the list could not be coded.
XPCObject archiveDomainList(const DomainList& list);

// The list read back from an archive dictionary, with `useCount` 0; nothing when the
// archive is not a dictionary, holds no dictionary under the key, or does not decode.
std::unique_ptr<DomainList> unarchiveDomainList(const XPCObject& archive);

}  // namespace kestovar
