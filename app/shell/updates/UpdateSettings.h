#pragma once
// The settings of the update check: the feed's address (the shared key list's
// "SUFeedURL") and the public key that signs the feed.
#include <string>

#include "shared/settings/DefaultsKey.h"

namespace kestovar::keys {

// "SUPublicEDKey": the release feed's Ed25519 public key, base64. The key built
// into the program is this setting's default; a stored value replaces it.
const Key<std::string>& updatePublicKey();

}  // namespace kestovar::keys
