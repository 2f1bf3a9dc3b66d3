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

class DynamicStore;

// Location authorization as the builder takes it: only this value counts as
// authorized (0 not determined, 1 restricted, 2 denied, 4 when in use). Linux
// asks no authorization for Wi-Fi names: its callers always pass this.
inline constexpr int kLocationAuthorized = 3;
// The setting that makes every PPP and IPsec service expensive.
inline constexpr std::string_view kOnDemandConnectionsAreExpensiveKey = "OnDemandConnectionsAreExpensive";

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

    // For an "Ethernet" interface D: link activity and cost from
    // "State:/Network/Interface/D/Link"; with "State:/Network/Interface/D/AirPort"
    // it is Wi-Fi, and its SSID and BSSID come from there or the Wi-Fi client.
    void loadInterfaceState(const DynamicStore& store, const std::string& interfaceName, int authorizationStatus);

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
    // Reads the store in one pass; never fails: what cannot be read keeps its default.
    static NetworkServicesDictionary build(const DynamicStore& store, int authorizationStatus,
                                           bool onDemandConnectionsAreExpensive);
    // The same, with "OnDemandConnectionsAreExpensive" read from the standard defaults.
    static NetworkServicesDictionary build(const DynamicStore& store, int authorizationStatus);

    std::optional<std::string> primaryInterface;  // "PrimaryInterface" of the global IPv4 state
    bool primaryServiceIsExpensive = false;
    // The primary service's record; when it is listed, the same object as its entry in serviceList.
    std::shared_ptr<NetworkService> primaryNetworkService;
    std::vector<std::shared_ptr<NetworkService>> serviceList;  // in the service order
    std::set<std::string> expensiveInterfaces;
    std::optional<std::string> primaryService;  // "PrimaryService" of the global IPv4 state

    // MD5 over the services' digests in list order (no services: MD5 of nothing).
    // Any change of a listed service's link, cost, SSID or primacy changes it:
    // it decides whether a new snapshot is published.
    Md5Digest digest() const;

    // The identity of the network environment, the key of per-network choices:
    // 32 lower-case hexadecimal digits of an MD5 over the kind, service id and
    // SSID of identityService() only (MD5 of nothing without one). Links that
    // come and go beside it (an idle adapter, a VPN), its cost and its link
    // state leave it unchanged.
    std::string hashString() const;
    // The service that carries the environment: the primary service when it is
    // a listed Ethernet or Wi-Fi service; else (a VPN or PPP link is primary, or
    // the primary is not listed) the first active listed Ethernet or Wi-Fi
    // service; nullptr when there is none.
    std::shared_ptr<NetworkService> identityService() const;
};

}  // namespace kestovar
