#pragma once
// What the update check trusts and remembers: the release feed's public key,
// which is part of the program, and when the last check succeeded. The feed's
// address is the shared key list's "SUFeedURL" setting: whoever can write the
// user's settings may point the check elsewhere, but only a feed signed with
// this key is ever read.
#include <optional>
#include <string_view>

#include "platform/core/Date.h"

#include "shared/settings/DefaultsKey.h"

namespace kestovar {

// The release feed's Ed25519 public key, base64, built into the program. Never
// read from the user's settings: a key beside the address there would let
// anyone who writes one write the other, and About would announce their release.
std::string_view builtInUpdatePublicKey();

}  // namespace kestovar

namespace kestovar::keys {

// "SULastCheckTime": when the last check that read the feed ended, so that a
// check a day holds across launches. A failed or refused check is not recorded.
const Key<std::optional<Date>>& lastUpdateCheck();

}  // namespace kestovar::keys
