/*
 * Mirrors NetworkManager's active connections, read over D-Bus, into dictionaries with the key
 * layout the network snapshot expects. start() subscribes and queues a first read; later property
 * and owner changes queue further reads. A successful read rebuilds everything and hands it to
 * contents_ in one replacement, which works out the changed keys. Reads and signal handlers run on
 * queue_, which is why watchedPaths_ needs no lock, while lookups go to contents_, which has its
 * own.
 */
#include "platform/netenv/NetworkManagerStore.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netenv/NetworkServices.h"

namespace kestovar {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr auto kCallTimeout = std::chrono::seconds(5);

// NetworkManager's values: NM_DEVICE_TYPE_WIFI, NM_DEVICE_STATE_ACTIVATED, NM_METERED_YES and _GUESS_YES.
constexpr std::uint64_t kDeviceTypeWifi = 2;
constexpr std::uint64_t kDeviceStateActivated = 100;
constexpr std::uint64_t kMeteredYes = 1;
constexpr std::uint64_t kMeteredGuessYes = 3;

// The properties each interface's snapshot depends on; a change of any other is not looked at.
bool isReadProperty(const std::string& interface, const std::string& property) {
    // Has to match what read() asks for: a property read there but not listed here would change
    // without causing a new read.
    static const std::map<std::string, std::set<std::string>> read = {
        {kManager, {"PrimaryConnection", "ActiveConnections"}},
        {kActive, {"Uuid", "Id", "Type", "Vpn", "Devices"}},
        {kDevice, {"Interface", "IpInterface", "DeviceType", "State", "Metered"}},
        {kWireless, {"ActiveAccessPoint"}},
        {kAccessPoint, {"Ssid", "HwAddress"}},
    };
    auto it = read.find(interface);
    return it != read.end() && it->second.count(property);
}

const Logger& networkManagerStoreLog() {
    static const Logger logger("NetworkConfiguration");
    return logger;
}

std::string text(const dbus::Value& properties, std::string_view name) {
    const auto* value = properties.find(name);
    return value && value->text() ? *value->text() : std::string();
}

// Missing or not convertible gives 0, which read() takes as neither activated, metered nor Wi-Fi,
// as those are 100, 1 or 3, and 2.
std::uint64_t number(const dbus::Value& properties, std::string_view name) {
    const auto* value = properties.find(name);
    return value ? value->toUInt64().value_or(0) : 0;
}

std::vector<std::string> paths(const dbus::Value& properties, std::string_view name) {
    const auto* value = properties.find(name);
    if (!value) return {};
    return value->textList().value_or(std::vector<std::string>{});
}

bool isVirtualType(const std::string& type) {
    static const std::set<std::string> virtualTypes = {"bridge", "bond", "team", "vlan", "tun", "veth", "macvlan",
                                                       "dummy", "vrf", "vxlan", "ip-tunnel", "ovs-bridge",
                                                       "ovs-port", "ovs-interface", "generic", "loopback"};
    return virtualTypes.count(type) > 0;
}

// D-Bus has no null object path; NetworkManager gives "/" for no object.
bool isObject(const std::string& path) { return !path.empty() && path != "/"; }

// "AA:BB:CC:DD:EE:FF" to its bytes; absent unless every part is one byte in hexadecimal.
std::optional<StoreBytes> hardwareAddress(const std::string& text) {
    // Six parts take 17 characters, and 17 % 3 is 2; the colons then sit at indexes 2, 5, 8, 11
    // and 14, where i % 3 is 2. The remaining 12 digits are checked by dataFromHexString().
    if (text.size() % 3 != 2) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 != 2)
            digits += text[i];
        else if (text[i] != ':')
            return std::nullopt;
    }
    return dataFromHexString(digits);
}

std::string hexText(const StoreBytes& bytes) {
    std::string text;
    for (const auto& piece : hexByteStrings(bytes.data(), bytes.size())) text += piece;
    return text;
}

}  // namespace

NetworkManagerStore::NetworkManagerStore(std::shared_ptr<dbus::Connection> connection)
    : connection_(std::move(connection)), queue_(DispatchQueue::make("local.kestovar.Kestovar.NetworkManagerStore")) {}

// Ends both subscriptions before the members are destroyed; a handler or read still queued finds
// its weak pointer expired and does nothing.
NetworkManagerStore::~NetworkManagerStore() {
    propertiesChanged_.cancel();
    ownerChanged_.cancel();
}

// Subscribing cannot move into the constructor: weak_from_this() gives an empty pointer until a
// shared_ptr owns the object. It comes before the first read so that no change falls unnoticed
// between the two.
std::shared_ptr<NetworkManagerStore> NetworkManagerStore::start(std::shared_ptr<dbus::Connection> connection) {
    auto store = std::shared_ptr<NetworkManagerStore>(new NetworkManagerStore(std::move(connection)));
    if (store->connection_) {
        store->subscribe();
        store->scheduleRead();
    }
    return store;
}

std::shared_ptr<NetworkManagerStore> NetworkManagerStore::startOnSystemBus() {
    std::string error;
    auto connection = dbus::Connection::system(&error);
    if (!connection) networkManagerStoreLog().error("Cannot reach the system bus: {}", error);
    return start(std::move(connection));
}

void NetworkManagerStore::subscribe() {
    // The handlers hold weak pointers because the store owns the subscriptions; a shared one would
    // keep the store alive through its own members.
    std::weak_ptr<NetworkManagerStore> weak = weak_from_this();
    // One match for every object of NetworkManager; the handler keeps what was read.
    propertiesChanged_ = connection_->subscribePropertiesChanged(
        kService, std::nullopt, std::nullopt,
        [weak](const dbus::PropertiesChange& change) {
            if (auto self = weak.lock()) self->onPropertiesChanged(change);
        },
        queue_);
    // NetworkManager starting, restarting or going away.
    ownerChanged_ = connection_->subscribe(
        dbus::MatchRule{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                        kService},
        [weak](const dbus::Signal&) {
            if (auto self = weak.lock()) self->scheduleRead();
        },
        queue_);
}

void NetworkManagerStore::onPropertiesChanged(const dbus::PropertiesChange& change) {
    // The paths come from the last read, so signals from objects it did not use are dropped here.
    // The new values in a signal are not used either: read() fetches them again.
    if (!watchedPaths_.count(change.path)) return;
    bool relevant = std::any_of(change.changed.keys().begin(), change.changed.keys().end(),
                                [&](const std::string& name) { return isReadProperty(change.interface, name); });
    relevant = relevant || std::any_of(change.invalidated.begin(), change.invalidated.end(), [&](const std::string& name) {
                   return isReadProperty(change.interface, name);
               });
    if (relevant) scheduleRead();
}

void NetworkManagerStore::scheduleRead() {
    // The exchange lets one caller win: three changes before the read starts queue a single read.
    if (readPending_.exchange(true)) return;  // a read still to come covers this change too
    std::weak_ptr<NetworkManagerStore> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->read();
    });
}

void NetworkManagerStore::refresh() {
    // Goes through queue_ so that it does not overlap a queued read; capturing this is enough, as
    // the call waits for the read to end.
    queue_->sync([this] { read(); });
}

void NetworkManagerStore::flush() { queue_->flush(); }

void NetworkManagerStore::read() {
    // Cleared before the first call, not at the end: a change that arrives during this read must
    // be able to queue another, since its object may already have been read.
    readPending_ = false;
    ++readCount_;
    InMemoryDynamicStore::Contents contents;
    InMemoryDynamicStore::WiFiInterfaces wifi;
    std::set<std::string> watched = {kManagerPath};
    auto getAll = [this](const std::string& path, const char* interface) {
        return connection_->getAllProperties(kService, path, interface, nullptr, kCallTimeout);
    };

    const auto manager = getAll(kManagerPath, kManager);
    // NetworkManager is absent or did not answer: the store is emptied, which tells watchers that
    // their keys are gone, and the manager path stays watched. The next owner change queues a new
    // read.
    if (!manager) {
        watchedPaths_ = std::move(watched);
        contents_.replaceAll({}, {});
        return;
    }
    const std::string primaryPath = text(*manager, "PrimaryConnection");
    struct ActiveConnection {
        std::string path;
        dbus::Value properties;
    };
    std::vector<ActiveConnection> actives;
    for (const auto& path : paths(*manager, "ActiveConnections")) {
        if (auto properties = getAll(path, kActive)) {
            watched.insert(path);
            actives.push_back({path, std::move(*properties)});
        }
    }
    // Service order: the primary connection, then the connection whose device a
    // primary VPN runs over, then the others as NetworkManager lists them.
    std::string carrier;  // the primary connection's device
    for (const auto& active : actives) {
        const auto devices = paths(active.properties, "Devices");
        if (active.path == primaryPath && !devices.empty()) carrier = devices.front();
    }
    // With a primary VPN P on device 3, a list of E on device 2, W on device 3 and P ranks 2, 1, 0
    // and becomes P, W, E. The sort must be stable to keep NetworkManager's order within a rank.
    auto rank = [&](const ActiveConnection& active) {
        if (active.path == primaryPath) return 0;
        const auto devices = paths(active.properties, "Devices");
        return !carrier.empty() && !devices.empty() && devices.front() == carrier ? 1 : 2;
    };
    std::stable_sort(actives.begin(), actives.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });

    std::vector<std::string> serviceOrder;
    std::vector<std::string> interfaceNames;
    StoreDictionary global;

    for (const auto& [activePath, activeProperties] : actives) {
        const auto* active = &activeProperties;
        const std::string uuid = text(*active, "Uuid");
        const std::string type = text(*active, "Type");
        // The UUID is part of the service's keys, so a connection without one cannot be stored.
        if (uuid.empty() || type == "loopback") continue;
        // Bridges, bonds, VLANs, container and tunnel links carry no network of their own unless they are primary.
        if (activePath != primaryPath && isVirtualType(type)) continue;
        const std::string name = text(*active, "Id");
        const auto* vpnFlag = active->find("Vpn");
        const bool isVpn = (vpnFlag && vpnFlag->toBool().value_or(false)) || type == "vpn" || type == "wireguard";

        std::string interfaceName;
        std::optional<dbus::Value> device;
        const auto devices = paths(*active, "Devices");
        if (!devices.empty()) {
            device = getAll(devices.front(), kDevice);
            if (device) {
                watched.insert(devices.front());
                interfaceName = text(*device, "Interface");
                // IpInterface names the interface that carries IP traffic, which for a VPN can
                // differ from Interface; it wins when present.
                if (isVpn && !text(*device, "IpInterface").empty()) interfaceName = text(*device, "IpInterface");
            }
        }
        serviceOrder.push_back(uuid);
        const std::string setupKey = "Setup:/Network/Service/" + uuid;
        contents[setupKey] = StoreDictionary{{"UserDefinedName", name}};
        if (activePath == primaryPath) {
            global["PrimaryService"] = uuid;
            if (!interfaceName.empty()) global["PrimaryInterface"] = interfaceName;
        }
        if (interfaceName.empty()) continue;  // listed without an interface: the snapshot drops it
        interfaceNames.push_back(interfaceName);

        if (isVpn) {
            // No DeviceName here: the interface name goes into the service's IPv4 state. The
            // continue also keeps VPNs from getting Link and AirPort entries.
            contents[setupKey + "/Interface"] = StoreDictionary{{"Type", std::string("IPSec")}};
            contents["State:/Network/Service/" + uuid + "/IPv4"] = StoreDictionary{{"InterfaceName", interfaceName}};
            continue;
        }
        contents[setupKey + "/Interface"] =
            StoreDictionary{{"Type", std::string("Ethernet")}, {"DeviceName", interfaceName}, {"UserDefinedName", name}};
        // device is set here: interfaceName is filled only from it, and an empty name has already
        // ended this pass of the loop.
        const std::uint64_t metered = number(*device, "Metered");
        const std::string interfaceKey = "State:/Network/Interface/" + interfaceName;
        // Active is stored as a Boolean and Expensive as an integer; flagEntry() reads both kinds.
        // State 100 gives true, Metered 3 gives 1 and Metered 2 gives 0.
        contents[interfaceKey + "/Link"] =
            StoreDictionary{{"Active", number(*device, "State") == kDeviceStateActivated},
                            {"Expensive", std::int64_t{metered == kMeteredYes || metered == kMeteredGuessYes}}};
        if (number(*device, "DeviceType") != kDeviceTypeWifi) continue;

        StoreDictionary airPort;
        WiFiInterfaceInfo info;
        if (auto wireless = getAll(devices.front(), kWireless)) {
            const std::string apPath = text(*wireless, "ActiveAccessPoint");
            if (isObject(apPath)) {
                if (auto ap = getAll(apPath, kAccessPoint)) {
                    watched.insert(apPath);
                    // An SSID is raw bytes, copied unchanged into the text; an empty one is left
                    // out.
                    if (const auto* ssid = ap->find("Ssid"); ssid && ssid->bytes() && !ssid->bytes()->empty()) {
                        std::string name(ssid->bytes()->begin(), ssid->bytes()->end());
                        airPort["SSID_STR"] = name;
                        info.ssid = std::move(name);
                    }
                    if (auto bssid = hardwareAddress(text(*ap, "HwAddress"))) {
                        // The text form has to be made before the bytes are moved into airPort.
                        info.bssid = hexText(*bssid);
                        airPort["BSSID"] = std::move(*bssid);
                    }
                }
            }
        }
        // Written even when empty: the presence of the key is what marks the interface as Wi-Fi,
        // also with no access point.
        contents[interfaceKey + "/AirPort"] = std::move(airPort);
        wifi[interfaceName] = std::move(info);
    }
    // Left out when the primary connection was skipped or there is none, so a reader finds no
    // primary at all.
    if (!global.empty()) contents["State:/Network/Global/IPv4"] = std::move(global);
    contents["State:/Network/Interface"] = StoreDictionary{{"Interfaces", interfaceNames}};
    contents["Setup:/Network/Global/IPv4"] = StoreDictionary{{"ServiceOrder", serviceOrder}};
    // The keys are replaced in one step, so no reader sees half of a read. Without a handler queue
    // the change handler runs inside this call, on queue_.
    watchedPaths_ = std::move(watched);
    contents_.replaceAll(std::move(contents), std::move(wifi));
}

std::optional<StoreDictionary> NetworkManagerStore::copyValue(std::string_view key) const { return contents_.copyValue(key); }

std::optional<WiFiInterfaceInfo> NetworkManagerStore::wifiInterface(std::string_view name) const {
    return contents_.wifiInterface(name);
}

void NetworkManagerStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    contents_.setNotificationKeys(std::move(keys), std::move(patterns));
}

void NetworkManagerStore::setChangeHandler(ChangeHandler handler, std::shared_ptr<DispatchQueue> queue) {
    contents_.setChangeHandler(std::move(handler), std::move(queue));
}

}  // namespace kestovar
