/*
 * Publishes objects on a private bus and answers property reads for them from plain maps, so a
 * NetworkManager client can be tested without the real daemon. Adding a device, access point or
 * connection stores its properties under path and interface and registers a vtable whose getter
 * reads that same map entry. Changes go through one setter that updates the map first and signals
 * second. The object map and the bus are handled inside run() on the service thread. FakeLaptop
 * wires these pieces into one ready machine.
 */
#pragma once
// A NetworkManager look-alike on a private bus, written with sd-bus vtables:
// the manager, active connections, devices (wireless ones too) and access
// points with NetworkManager's interface and property names. Every property
// announces its changes with PropertiesChanged, as NetworkManager does.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tests/platform/dbus/BusTestSupport.h"

namespace kestovar::testing {

// Wraps a path in its own type so that the variant below can tell it from ordinary text: D-Bus has
// separate signatures for them, and the getter picks "o" or "s" by the type held.
struct ObjectPath {
    std::string path;
};
using FakeValue = std::variant<std::string, ObjectPath, std::vector<ObjectPath>, bool, std::uint32_t, std::uint8_t,
                               std::vector<std::uint8_t>>;
using FakeProperties = std::map<std::string, FakeValue>;

inline constexpr const char* kNmService = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kNmManager = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmActive = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr const char* kNmDevice = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* kNmWireless = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kNmAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

class FakeNetworkManager {
public:
    explicit FakeNetworkManager(const PrivateBus& bus) : thread_(bus) {
        if (!thread_.connected()) return;
        add(kNmPath, kNmManager,
            {{"PrimaryConnection", ObjectPath{"/"}}, {"ActiveConnections", std::vector<ObjectPath>{}},
             {"Metered", std::uint32_t{0}}, {"Version", std::string("1.42.4")}});
        // The name is requested after the manager object is registered, so a client that waits for
        // the name finds the object already answering.
        thread_.run([this](sd_bus* bus) { ok_ = sd_bus_request_name(bus, kNmService, 0) >= 0; });
    }
    bool ok() const { return ok_; }

    // Device types and states as NetworkManager numbers them.
    static constexpr std::uint32_t kEthernet = 1, kWifi = 2, kWireGuard = 29;
    static constexpr std::uint32_t kActivated = 100, kDisconnected = 30;
    static constexpr std::uint32_t kMeteredYes = 1, kMeteredNo = 2, kMeteredGuessYes = 3, kMeteredGuessNo = 4;

    // Returns the new object's path, which callers pass on as its handle. One counter serves
    // devices, access points and connections, so numbers are not consecutive within a kind:
    // FakeLaptop gets Devices/1, Devices/2, AccessPoint/3, ActiveConnection/4 and
    // ActiveConnection/5.
    std::string addDevice(const std::string& name, std::uint32_t type, std::uint32_t state, std::uint32_t metered) {
        const std::string path = std::string(kNmPath) + "/Devices/" + std::to_string(++counter_);
        add(path, kNmDevice,
            {{"Interface", name}, {"IpInterface", name}, {"DeviceType", type}, {"State", state}, {"Metered", metered},
             {"Driver", std::string("fake")}});
        // A Wi-Fi device has a second interface on the same path. It begins without an access
        // point; one is attached later by setting ActiveAccessPoint.
        if (type == kWifi)
            add(path, kNmWireless, {{"ActiveAccessPoint", ObjectPath{"/"}}, {"Bitrate", std::uint32_t{54000}}});
        return path;
    }
    std::string addAccessPoint(const std::string& ssid, const std::string& hwAddress) {
        const std::string path = std::string(kNmPath) + "/AccessPoint/" + std::to_string(++counter_);
        add(path, kNmAccessPoint,
            {{"Ssid", std::vector<std::uint8_t>(ssid.begin(), ssid.end())}, {"HwAddress", hwAddress},
             {"Strength", std::uint8_t{70}}});
        return path;
    }
    // Takes device paths as returned by addDevice, not interface names. The manager does not list
    // the new connection until setActiveConnections names it.
    std::string addActiveConnection(const std::string& uuid, const std::string& id, const std::string& type,
                                    const std::vector<std::string>& devices, bool vpn = false) {
        const std::string path = std::string(kNmPath) + "/ActiveConnection/" + std::to_string(++counter_);
        std::vector<ObjectPath> devicePaths;
        for (const auto& d : devices) devicePaths.push_back({d});
        add(path, kNmActive,
            {{"Uuid", uuid}, {"Id", id}, {"Type", type}, {"Vpn", vpn}, {"Devices", devicePaths},
             {"State", std::uint32_t{2}}});
        return path;
    }
    // Sends two signals, the list first and the primary second, so a client can briefly see the
    // new list with the old primary. The list is replaced as a whole; a connection left out keeps
    // its object.
    void setActiveConnections(const std::vector<std::string>& paths, const std::string& primary) {
        std::vector<ObjectPath> list;
        for (const auto& p : paths) list.push_back({p});
        set(kNmPath, kNmManager, "ActiveConnections", list);
        set(kNmPath, kNmManager, "PrimaryConnection", ObjectPath{primary});
    }

    // Changes a property and announces it.
    void set(const std::string& path, const std::string& interface, const std::string& name, FakeValue value) {
        thread_.run([&](sd_bus* bus) {
            // The value must be in place before the signal, since sd-bus calls the getter to put
            // the new value into PropertiesChanged. at() throws for a path and interface that were
            // never added, and setting an equal value still signals.
            objects_.at({path, interface})->properties[name] = std::move(value);
            sd_bus_emit_properties_changed(bus, path.c_str(), interface.c_str(), name.c_str(), nullptr);
        });
    }

private:
    struct Object {
        FakeProperties properties;
    };

    void add(const std::string& path, const std::string& interface, FakeProperties properties) {
        auto object = std::make_unique<Object>();
        object->properties = std::move(properties);
        // The raw pointer is taken before ownership moves into the map. It stays valid there
        // because the map owns the Object through a unique_ptr, and sd-bus hands it back to the
        // getter as userdata.
        Object* raw = object.get();
        thread_.run([&](sd_bus* bus) {
            objects_[{path, interface}] = std::move(object);
            sd_bus_slot* slot = nullptr;
            if (sd_bus_add_object_vtable(bus, &slot, path.c_str(), interface.c_str(), vtableOf(interface), raw) >= 0)
                thread_.keep(slot);
            else
                ok_ = false;
        });
    }

    // Runs when sd-bus needs a value, for a client's read as well as for a change signal. The
    // reply type follows from the alternative held, so that alternative has to match the signature
    // declared in the vtable.
    static int get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                   sd_bus_error* error) {
        auto* object = static_cast<Object*>(userdata);
        auto it = object->properties.find(property);
        if (it == object->properties.end())
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", property);
        return std::visit(
            [reply](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) return sd_bus_message_append(reply, "s", v.c_str());
                if constexpr (std::is_same_v<T, ObjectPath>) return sd_bus_message_append(reply, "o", v.path.c_str());
                // sd-bus reads "b" from the variable arguments as an int.
                if constexpr (std::is_same_v<T, bool>) return sd_bus_message_append(reply, "b", static_cast<int>(v));
                if constexpr (std::is_same_v<T, std::uint32_t>) return sd_bus_message_append(reply, "u", v);
                if constexpr (std::is_same_v<T, std::uint8_t>) return sd_bus_message_append(reply, "y", v);
                if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
                    return sd_bus_message_append_array(reply, 'y', v.data(), v.size());
                if constexpr (std::is_same_v<T, std::vector<ObjectPath>>) {
                    // The container is opened even for an empty list, which gives a valid empty
                    // array. The first error stops further appends and is returned.
                    int r = sd_bus_message_open_container(reply, 'a', "o");
                    for (const auto& p : v)
                        if (r >= 0) r = sd_bus_message_append(reply, "o", p.path.c_str());
                    return r < 0 ? r : sd_bus_message_close_container(reply);
                }
                // Each alternative of FakeValue has returned above; one added without its own
                // branch would still compile and fail here at run time.
                return -EINVAL;
            },
            it->second);
    }

// The offset of 0 passes the Object pointer to the getter unchanged, and the flag makes sd-bus
// include the new value in PropertiesChanged.
#define FAKE_NM_PROPERTY(name, signature) \
    SD_BUS_PROPERTY(name, signature, &FakeNetworkManager::get, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)
    // The tables are static because sd-bus keeps pointers into them. Their names have to match the
    // properties given to add(), or a read ends in UnknownProperty; an interface not listed below
    // gets the access point table.
    static const sd_bus_vtable* vtableOf(const std::string& interface) {
        static const sd_bus_vtable manager[] = {SD_BUS_VTABLE_START(0), FAKE_NM_PROPERTY("PrimaryConnection", "o"),
                                                FAKE_NM_PROPERTY("ActiveConnections", "ao"),
                                                FAKE_NM_PROPERTY("Metered", "u"), FAKE_NM_PROPERTY("Version", "s"),
                                                SD_BUS_VTABLE_END};
        static const sd_bus_vtable active[] = {SD_BUS_VTABLE_START(0), FAKE_NM_PROPERTY("Uuid", "s"),
                                               FAKE_NM_PROPERTY("Id", "s"), FAKE_NM_PROPERTY("Type", "s"),
                                               FAKE_NM_PROPERTY("Vpn", "b"), FAKE_NM_PROPERTY("Devices", "ao"),
                                               FAKE_NM_PROPERTY("State", "u"), SD_BUS_VTABLE_END};
        static const sd_bus_vtable device[] = {SD_BUS_VTABLE_START(0), FAKE_NM_PROPERTY("Interface", "s"),
                                               FAKE_NM_PROPERTY("IpInterface", "s"), FAKE_NM_PROPERTY("DeviceType", "u"),
                                               FAKE_NM_PROPERTY("State", "u"), FAKE_NM_PROPERTY("Metered", "u"),
                                               FAKE_NM_PROPERTY("Driver", "s"), SD_BUS_VTABLE_END};
        static const sd_bus_vtable wireless[] = {SD_BUS_VTABLE_START(0), FAKE_NM_PROPERTY("ActiveAccessPoint", "o"),
                                                 FAKE_NM_PROPERTY("Bitrate", "u"), SD_BUS_VTABLE_END};
        static const sd_bus_vtable accessPoint[] = {SD_BUS_VTABLE_START(0), FAKE_NM_PROPERTY("Ssid", "ay"),
                                                    FAKE_NM_PROPERTY("HwAddress", "s"), FAKE_NM_PROPERTY("Strength", "y"),
                                                    SD_BUS_VTABLE_END};
        if (interface == kNmManager) return manager;
        if (interface == kNmActive) return active;
        if (interface == kNmDevice) return device;
        if (interface == kNmWireless) return wireless;
        return accessPoint;
    }
#undef FAKE_NM_PROPERTY

    // Declared before the thread, so that they outlive it and its slots.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Object>> objects_;
    ServiceThread thread_;
    bool ok_ = true;
    int counter_ = 0;
};

// A machine on Wi-Fi (primary) with a wired link beside it.
struct FakeLaptop {
    explicit FakeLaptop(FakeNetworkManager& nm) : nm(nm) {
        ethernet = nm.addDevice("eth0", FakeNetworkManager::kEthernet, FakeNetworkManager::kActivated,
                                FakeNetworkManager::kMeteredGuessNo);
        wifi = nm.addDevice("wlan0", FakeNetworkManager::kWifi, FakeNetworkManager::kActivated,
                            FakeNetworkManager::kMeteredNo);
        homeAp = nm.addAccessPoint(kHomeSsid, "88:11:22:33:44:55");
        nm.set(wifi, kNmWireless, "ActiveAccessPoint", ObjectPath{homeAp});
        wired = nm.addActiveConnection("uuid-wired", "Wired connection 1", "802-3-ethernet", {ethernet});
        wireless = nm.addActiveConnection("uuid-home", "Home", "802-11-wireless", {wifi});
        // The wired connection is listed first although Wi-Fi is primary, so a reader that simply
        // takes the first entry as primary is caught.
        nm.setActiveConnections({wired, wireless}, wireless);
    }
    // A network name that is no format string.
    static constexpr const char* kHomeSsid = "Home 'net' {} %s";

    FakeNetworkManager& nm;
    std::string ethernet, wifi, homeAp, wired, wireless;
};

}  // namespace kestovar::testing
