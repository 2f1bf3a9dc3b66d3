#pragma once
// The kind of a network service; a profile stores the kind of the network it
// was made for (Manual for user-created profiles, AnyService for the default).
#include <optional>

namespace kestovar {

enum class NetworkServiceType : int {
    unknown = 0,
    ethernet = 1,
    wifi = 2,
    ppp = 3,
    usb = 4,
    bluetooth = 5,
    firewire = 6,
    ipsec = 7,
    manual = 100,
    anyService = 101,
};

inline std::optional<NetworkServiceType> networkServiceType(int raw) {
    if ((raw >= 0 && raw <= 7) || raw == 100 || raw == 101) return static_cast<NetworkServiceType>(raw);
    return std::nullopt;
}

}  // namespace kestovar
