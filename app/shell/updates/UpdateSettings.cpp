#include "app/shell/updates/UpdateSettings.h"

namespace kestovar::keys {

const Key<std::string>& updatePublicKey() {
    static const Key<std::string> key("SUPublicEDKey", "sRjjdJFoLeAEzaewz7ifB8tdYMbgunJFO02+oOMl28Q=");
    return key;
}

const Key<std::optional<Date>>& lastUpdateCheck() {
    static const Key<std::optional<Date>> key("SULastCheckTime", std::nullopt);
    return key;
}

}  // namespace kestovar::keys
