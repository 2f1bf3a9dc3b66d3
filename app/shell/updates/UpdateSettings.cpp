#include "app/shell/updates/UpdateSettings.h"

namespace kestovar::keys {

const Key<std::string>& updatePublicKey() {
    static const Key<std::string> key("SUPublicEDKey", "sRjjdJFoLeAEzaewz7ifB8tdYMbgunJFO02+oOMl28Q=");
    return key;
}

}  // namespace kestovar::keys
