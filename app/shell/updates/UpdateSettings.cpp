/*
 * Holds the compiled-in public key and one settings key, built on first call, whose default is no
 * date.
 */
#include "app/shell/updates/UpdateSettings.h"

namespace kestovar {

std::string_view builtInUpdatePublicKey() { return "sRjjdJFoLeAEzaewz7ifB8tdYMbgunJFO02+oOMl28Q="; }

}  // namespace kestovar

namespace kestovar::keys {

const Key<std::optional<Date>>& lastUpdateCheck() {
    static const Key<std::optional<Date>> key("SULastCheckTime", std::nullopt);
    return key;
}

}  // namespace kestovar::keys
