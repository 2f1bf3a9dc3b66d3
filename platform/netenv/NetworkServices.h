#pragma once
// A snapshot of the machine's network services: the primary one, each listed
// service with its interface, link state, Wi-Fi name and access point, and
// which of them count as metered ("expensive"). Its digest names the network
// environment: per-network choices are keyed by it. Built once, then only read.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netenv/NetworkServiceType.h"

namespace kestovar {

using Md5Digest = std::array<std::uint8_t, 16>;
using Bytes = std::vector<std::uint8_t>;

Md5Digest md5Digest(const std::uint8_t* data, std::size_t size);
// "%02x" per byte; joined without separator they give a digest's 32-character text.
std::vector<std::string> hexByteStrings(const std::uint8_t* data, std::size_t size);
std::string hexString(const Md5Digest& digest);
// Pairs of hexadecimal digits (either case); an odd length or any other character gives nothing.
std::optional<Bytes> dataFromHexString(std::string_view text);
// The case name ("Unknown", "Ethernet", "WiFi", ...).
std::string_view name(NetworkServiceType type);

class NetworkService {
public:
    // 02 00 00 00 00 00: what a Wi-Fi service gets when no real BSSID is known.
    static const Bytes& defaultBSSID();

    std::optional<std::string> uuid;  // the service identifier of the service order
    std::string interface;            // the device, PPP or IPsec interface name
    std::string displayName;
    std::string serviceUserDefinedName;
    bool active = false;
    bool expensive = false;
    std::optional<std::string> ssid;
    bool isPrimaryInterface = false;
    bool locallyAdministered = false;
    NetworkServiceType type = NetworkServiceType::unknown;

    const std::optional<Bytes>& bssid() const { return bssid_; }
    // A locally administered address (first byte has bit 0x02) marks the
    // service locally administered and expensive; nothing clears them again.
    void setBssid(std::optional<Bytes> bssid);

    // displayName, then " - " and the SSID when there is one.
    std::string fullDisplayName() const;
    // Over uuid, interface, active, expensive, ssid and isPrimaryInterface only.
    Md5Digest digest() const;
    std::string description() const;
    bool operator==(const NetworkService& other) const { return digest() == other.digest(); }

private:
    std::optional<Bytes> bssid_;
};

struct NetworkServicesDictionary {
    std::optional<std::string> primaryInterface;  // "PrimaryInterface" of the global IPv4 state
    bool primaryServiceIsExpensive = false;
    // The primary service's record; when it is listed, the same object as its entry in serviceList.
    std::shared_ptr<NetworkService> primaryNetworkService;
    std::vector<std::shared_ptr<NetworkService>> serviceList;  // in the service order
    std::set<std::string> expensiveInterfaces;
    std::optional<std::string> primaryService;  // "PrimaryService" of the global IPv4 state

    // MD5 over the services' digests in list order (no services: MD5 of nothing).
    Md5Digest digest() const;
    // The digest as 32 lower-case hexadecimal digits: the key of per-network choices.
    std::string hashString() const { return hexString(digest()); }
};

}  // namespace kestovar
