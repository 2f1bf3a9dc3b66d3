// Building a snapshot from the dynamic store.
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/netenv/DynamicStore.h"
#include "platform/netenv/NetworkServices.h"

namespace kestovar {

namespace {

// The function-local static is built on the first call, and each later call returns the same
// logger.
const Logger& networkConfigurationLog() {
    static const Logger log("NetworkConfiguration");
    return log;
}

// An absent dictionary and an entry that textEntry cannot supply both come back as nullopt, so
// callers can pass the result of copyValue straight in. The text is returned as a copy because
// that dictionary is often a temporary that dies with the calling statement.
std::optional<std::string> textOf(const std::optional<StoreDictionary>& dictionary, std::string_view key) {
    if (!dictionary) return std::nullopt;
    if (const auto* text = textEntry(*dictionary, key)) return *text;
    return std::nullopt;
}

// Empty parts are dropped: "a..b." split at dots gives "a" and "b", while an empty text or one
// made only of separators gives an empty vector.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is collected.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// The last dot-separated part of a profile identifier, read as the hexadecimal form of a name.
std::optional<std::string> ssidFromProfileId(const std::string& profileId) {
    const auto parts = split(profileId, '.');
    // An empty identifier or one of only dots has no parts, and back() on an empty vector is
    // undefined.
    if (parts.empty()) return std::nullopt;
    auto bytes = dataFromHexString(parts.back());
    if (!bytes) return std::nullopt;
    // The bytes become the name as they are, with no check of their encoding: a last part of
    // 486f6d65 yields "Home".
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Fills in what the store knows about one interface. build() calls it for services of type
// "Ethernet" after setting that type, and an AirPort entry found here turns the service into wifi.
void NetworkService::loadInterfaceState(const DynamicStore& store, const std::string& interfaceName,
                                        int authorizationStatus) {
    const auto& log = networkConfigurationLog();
    const std::string prefix = "State:/Network/Interface/" + interfaceName;
    if (auto link = store.copyValue(prefix + "/Link")) {
        // Each flag is overwritten only when the link entry holds it; otherwise the service keeps
        // the value it had.
        if (auto flag = flagEntry(*link, "Expensive")) expensive = *flag;
        if (auto flag = flagEntry(*link, "Active")) active = *flag;
    }
    const auto airPort = store.copyValue(prefix + "/AirPort");
    // With no AirPort entry the type set by the caller stands, and neither the SSID nor the BSSID
    // is touched.
    if (!airPort) return;
    type = NetworkServiceType::wifi;

    // The network name is outside input: it goes to the log only as a private value.
    if (const auto* ssidText = textEntry(*airPort, "SSID_STR"); ssidText && !ssidText->empty()) {
        ssid = *ssidText;
    } else if (authorizationStatus == kLocationAuthorized) {
        // With authorization, the interface lookup is the only fallback; ProfileID is tried only
        // without it.
        if (auto wifi = store.wifiInterface(interfaceName))
            ssid = wifi->ssid;
        else
            log.debug("Cannot get WiFi interface from name {}", interfaceName);
    } else if (const auto* profileId = textEntry(*airPort, "ProfileID")) {
        log.debug("Location Services not authorized and SSID_STR empty, trying ProfileID");
        if (auto recovered = ssidFromProfileId(*profileId); recovered && !recovered->empty()) {
            log.debug("Recovered SSID {}", priv(*recovered));
            ssid = std::move(recovered);
        }
    }
    // This catches an unset name as well as an empty one from the lookup above, so a wifi service
    // always leaves here with some text as its SSID.
    if (!ssid || ssid->empty()) {
        log.debug("ProfileID is not present and Location Services is not authorized, using default");
        ssid = "WiFi";
    }

    // A stored BSSID equal to the default counts as missing, which lets the lookup below look for
    // a real one.
    if (const auto* bssidBytes = bytesEntry(*airPort, "BSSID");
        bssidBytes && !bssidBytes->empty() && *bssidBytes != defaultBSSID()) {
        setBssid(*bssidBytes);
        return;
    }
    if (authorizationStatus == kLocationAuthorized) {
        if (auto wifi = store.wifiInterface(interfaceName)) {
            if (!wifi->bssid)
                log.debug("BSSID empty for {}", interfaceName);
            else
                setBssid(dataFromHexString(*wifi->bssid));
            return;
        }
        log.debug("Cannot get WiFi interface from name for {}", interfaceName);
    } else {
        log.debug("Using default BSSID");
    }
    // Reached when there is no authorization or when the interface lookup found nothing.
    setBssid(defaultBSSID());
}

NetworkServicesDictionary NetworkServicesDictionary::build(const DynamicStore& store, int authorizationStatus) {
    // An unset preference counts as false. It is read once here, so one value applies to the whole
    // snapshot.
    const bool onDemandExpensive = UserDefaults::standard().boolValue(kOnDemandConnectionsAreExpensiveKey).value_or(false);
    return build(store, authorizationStatus, onDemandExpensive);
}

// Walks the configured service order and turns each usable entry into a NetworkService, so
// serviceList keeps that order. An entry lacking its type or interface name, or of a type not
// handled here, is skipped and the walk goes on.
NetworkServicesDictionary NetworkServicesDictionary::build(const DynamicStore& store, int authorizationStatus,
                                                           bool onDemandConnectionsAreExpensive) {
    NetworkServicesDictionary snapshot;
    const auto globalState = store.copyValue("State:/Network/Global/IPv4");
    snapshot.primaryService = textOf(globalState, "PrimaryService");
    snapshot.primaryInterface = textOf(globalState, "PrimaryInterface");

    const auto interfaces = store.copyValue("State:/Network/Interface");
    // Only the presence of the list matters, its content is not used. Without it the snapshot
    // carries just the primary service and interface names.
    if (!interfaces || !textListEntry(*interfaces, "Interfaces")) return snapshot;

    std::vector<std::string> serviceOrder;
    if (auto setup = store.copyValue("Setup:/Network/Global/IPv4"))
        if (const auto* order = textListEntry(*setup, "ServiceOrder")) serviceOrder = *order;

    for (const auto& identifier : serviceOrder) {
        auto service = std::make_shared<NetworkService>();
        // An absent primaryService compares unequal to every identifier, so then no service is
        // marked primary.
        const bool isPrimary = snapshot.primaryService == identifier;
        if (isPrimary) {
            service->isPrimaryInterface = true;
            // Ownership is shared with serviceList, so fields filled in further down are visible
            // through this pointer too.
            snapshot.primaryNetworkService = service;
        }
        const std::string setupKey = "Setup:/Network/Service/" + identifier;
        const std::string stateKey = "State:/Network/Service/" + identifier;
        const auto serviceSetup = store.copyValue(setupKey);
        if (auto name = textOf(serviceSetup, "UserDefinedName")) service->serviceUserDefinedName = *name;

        const auto interfaceSetup = store.copyValue(setupKey + "/Interface");
        const auto typeText = textOf(interfaceSetup, "Type");
        if (!typeText) continue;
        if (*typeText == "Ethernet") {
            const auto deviceName = textOf(interfaceSetup, "DeviceName");
            if (!deviceName) continue;
            service->uuid = identifier;
            service->type = NetworkServiceType::ethernet;
            if (auto name = textOf(interfaceSetup, "UserDefinedName")) service->displayName = *name;
            service->interface = *deviceName;
            // Must follow the assignment of the ethernet type, which would otherwise overwrite the
            // wifi type this call may set.
            service->loadInterfaceState(store, *deviceName, authorizationStatus);
        } else if (*typeText == "PPP") {
            if (!serviceSetup) continue;
            // The interface name comes from the State: side, not from the setup. Finding one is
            // what makes the service count as active below.
            const auto interfaceName = textOf(store.copyValue(stateKey + "/PPP"), "InterfaceName");
            if (!interfaceName) continue;
            service->type = NetworkServiceType::ppp;
            service->uuid = identifier;
            service->displayName = textOf(serviceSetup, "UserDefinedName").value_or("Point-to-Point Protocol");
            service->active = true;
            service->interface = *interfaceName;
            // Here the cost comes from the caller's setting; for Ethernet it comes from the link
            // entry.
            service->expensive = onDemandConnectionsAreExpensive;
        } else if (*typeText == "IPSec") {
            if (!serviceSetup) continue;
            service->uuid = identifier;
            service->type = NetworkServiceType::ipsec;
            if (auto name = textOf(serviceSetup, "UserDefinedName")) service->displayName = *name;
            // IPv4 state is asked first and IPv6 only if that gives no name, so a tunnel with only
            // IPv6 state is still listed.
            auto interfaceName = textOf(store.copyValue(stateKey + "/IPv4"), "InterfaceName");
            if (!interfaceName) interfaceName = textOf(store.copyValue(stateKey + "/IPv6"), "InterfaceName");
            if (!interfaceName) continue;
            service->interface = *interfaceName;
            service->active = true;
            service->expensive = onDemandConnectionsAreExpensive;
        } else {
            plainLogf("Ignored network service {} type = {}", identifier, *typeText);
            continue;
        }
        // This has to run before the push_back below, which moves the pointer away and leaves
        // service null.
        if (service->expensive) {
            snapshot.expensiveInterfaces.insert(service->interface);
            if (isPrimary) snapshot.primaryServiceIsExpensive = true;
        }
        snapshot.serviceList.push_back(std::move(service));
    }
    return snapshot;
}

}  // namespace kestovar
