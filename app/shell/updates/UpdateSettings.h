#pragma once
// The settings of the update check: the feed's address (the shared key list's
// "SUFeedURL"), the public key that signs the feed, and when it last checked.
#include <optional>
#include <string>

#include "platform/core/Date.h"

#include "shared/settings/DefaultsKey.h"

namespace kestovar::keys {

// "SUPublicEDKey": the release feed's Ed25519 public key, base64. The key built
// into the program is this setting's default; a stored value replaces it.
const Key<std::string>& updatePublicKey();

// "SULastCheckTime": when the last check ended, so that a check a day holds across launches.
const Key<std::optional<Date>>& lastUpdateCheck();

}  // namespace kestovar::keys
