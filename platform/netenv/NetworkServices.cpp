/*
 * Turns network services into MD5 digests and text. A service's digest covers its current state
 * and the list digest chains those, while hashString() covers just the identity that
 * identityService() picks, so the two answer different questions: has something changed, and which
 * network is this. The hex helpers and name() shape the result of hashString(), so a change in
 * their output changes the keys of per-network choices.
 */
#include "platform/netenv/NetworkServices.h"

#include <nettle/md5.h>

#include <array>
#include <cstdio>

namespace kestovar {
namespace {

class Md5 {
public:
    Md5() { md5_init(&context_); }
    void add(const void* data, std::size_t size) {
        if (size) md5_update(&context_, size, static_cast<const std::uint8_t*>(data));
    }
    void add(std::string_view text) { add(text.data(), text.size()); }
    // Text must be passed as a std::string or string_view: a bare char pointer converts to bool
    // more readily and would pick this overload.
    void add(bool flag) {
        const std::uint8_t byte = flag ? 1 : 0;
        add(&byte, 1);
    }
    Md5Digest finish() {
        Md5Digest digest{};
        md5_digest(&context_, digest.size(), digest.data());
        return digest;
    }

private:
    md5_ctx context_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Md5Digest md5Digest(const std::uint8_t* data, std::size_t size) {
    Md5 md5;
    md5.add(data, size);
    return md5.finish();
}

std::vector<std::string> hexByteStrings(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces;
    pieces.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", data[i]);
        pieces.emplace_back(text);
    }
    return pieces;
}

std::string hexString(const Md5Digest& digest) {
    std::string text;
    for (const auto& piece : hexByteStrings(digest.data(), digest.size())) text += piece;
    return text;
}

// For "0aFF" the pairs give 0 << 4 | 10 and 15 << 4 | 15, so the bytes 10 and 255. Empty text
// gives an empty value, not an absent one.
std::optional<Bytes> dataFromHexString(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string_view name(NetworkServiceType type) {
    switch (type) {
        case NetworkServiceType::unknown: return "Unknown";
        case NetworkServiceType::ethernet: return "Ethernet";
        case NetworkServiceType::wifi: return "WiFi";
        case NetworkServiceType::ppp: return "PPP";
        case NetworkServiceType::usb: return "USB";
        case NetworkServiceType::bluetooth: return "Bluetooth";
        case NetworkServiceType::firewire: return "FireWire";
        case NetworkServiceType::ipsec: return "IPSec";
        case NetworkServiceType::manual: return "Manual";
        case NetworkServiceType::anyService: return "AnyService";
    }
    return "Unknown";
}

const Bytes& NetworkService::defaultBSSID() {
    // The literal has an even length and only digits, so the dereferenced result is present.
    static const Bytes bytes = *dataFromHexString("020000000000");
    return bytes;
}

void NetworkService::setBssid(std::optional<Bytes> bssid) {
    bssid_ = std::move(bssid);
    // A first byte of 3a has bit 02 set, 38 does not. The default BSSID starts with 02, so setting
    // it also marks the service.
    if (bssid_ && !bssid_->empty() && ((*bssid_)[0] & 0x02)) {
        locallyAdministered = true;
        expensive = true;
    }
}

std::string NetworkService::fullDisplayName() const { return ssid ? displayName + " - " + *ssid : displayName; }

Md5Digest NetworkService::digest() const {
    Md5 md5;
    // The choice and order of these fields define the digest; an absent uuid or SSID adds no
    // bytes.
    if (uuid) md5.add(*uuid);
    md5.add(interface);
    md5.add(active);
    md5.add(expensive);
    if (ssid) md5.add(*ssid);
    md5.add(isPrimaryInterface);
    return md5.finish();
}

std::string NetworkService::description() const {
    std::string text = interface + " displayName=" + displayName + " serviceName=" + serviceUserDefinedName + " : ";
    text += active ? "active" : "inactive";
    text += ' ';
    if (expensive) text += "expensive";
    text += ' ';
    text += uuid ? *uuid : "NO_UUID";
    text += ' ';
    text += ssid ? *ssid : "NO_SSID";
    text += ' ';
    if (isPrimaryInterface) text += "primary";
    text += ' ';
    text += name(type);
    text += ' ';
    text += hexString(digest());
    return text;
}

std::shared_ptr<NetworkService> NetworkServicesDictionary::identityService() const {
    auto carriesTheNetwork = [](const NetworkService& service) {
        return service.uuid && (service.type == NetworkServiceType::ethernet || service.type == NetworkServiceType::wifi);
    };
    // Compared by pointer, so the primary counts only as the same object as its list entry. It
    // wins even when inactive, so losing its link does not change the identity; the second pass
    // requires an active service.
    for (const auto& service : serviceList)
        if (service == primaryNetworkService && carriesTheNetwork(*service)) return service;
    for (const auto& service : serviceList)
        if (service->active && carriesTheNetwork(*service)) return service;
    return nullptr;
}

std::string NetworkServicesDictionary::hashString() const {
    Md5 md5;
    if (auto service = identityService()) {
        // Each part with its length, so that no two different identities share their bytes.
        auto addPart = [&md5](std::string_view part) {
            // The length goes in first, high byte first: "WiFi" becomes 00 00 00 04 and its four
            // letters. Without it "ab" then "c" and "a" then "bc" would hash alike. Shifting by
            // hand gives the same bytes whatever the machine's byte order.
            const std::uint32_t size = static_cast<std::uint32_t>(part.size());
            const std::uint8_t length[4] = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
            md5.add(length, sizeof length);
            md5.add(part);
        };
        addPart(name(service->type));
        addPart(*service->uuid);
        addPart(service->ssid.value_or(""));
    }
    return hexString(md5.finish());
}

Md5Digest NetworkServicesDictionary::digest() const {
    Md5 md5;
    // Order counts: the same services in another order give another digest. Each part is 16 bytes,
    // so no lengths are needed.
    for (const auto& service : serviceList) {
        const auto serviceDigest = service->digest();
        md5.add(serviceDigest.data(), serviceDigest.size());
    }
    return md5.finish();
}

}  // namespace kestovar
