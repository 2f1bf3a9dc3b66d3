#pragma once
// The dynamic store read from NetworkManager on the system bus. The primary
// connection gives the primary service and interface, the active connections
// the service order (their UUIDs are the service identifiers), each
// connection's first device an "Ethernet" interface with its link state and
// cost (Metered yes or guess-yes), a wireless device's access point its SSID
// and BSSID; VPN and WireGuard connections are IPsec services. Every object
// and property read is watched: a change of one of them reads NetworkManager
// again, and the keys whose values differ are told of.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/dbus/Connection.h"
#include "platform/netenv/InMemoryDynamicStore.h"

namespace kestovar {

class NetworkManagerStore final : public DynamicStore, public std::enable_shared_from_this<NetworkManagerStore> {
public:
    // Subscribes to NetworkManager's changes, then reads it once in the
    // background. Without a connection the store stays empty.
    static std::shared_ptr<NetworkManagerStore> start(std::shared_ptr<dbus::Connection> connection);
    // On the system bus; an empty store when there is none.
    static std::shared_ptr<NetworkManagerStore> startOnSystemBus();
    ~NetworkManagerStore() override;

    std::optional<StoreDictionary> copyValue(std::string_view key) const override;
    std::optional<WiFiInterfaceInfo> wifiInterface(std::string_view name) const override;
    void setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) override;
    void setChangeHandler(ChangeHandler handler, std::shared_ptr<DispatchQueue> queue) override;

    // Reads NetworkManager now and waits for it (after any read already queued).
    void refresh();
    // Waits until the reads queued so far are done (tests).
    void flush();
    // How many times NetworkManager was read.
    int readCount() const { return readCount_; }

private:
    explicit NetworkManagerStore(std::shared_ptr<dbus::Connection> connection);
    void subscribe();
    void scheduleRead();
    void read();  // on queue_
    void onPropertiesChanged(const dbus::PropertiesChange& change);  // on queue_

    std::shared_ptr<dbus::Connection> connection_;
    std::shared_ptr<DispatchQueue> queue_;
    InMemoryDynamicStore contents_;
    dbus::Subscription propertiesChanged_;
    dbus::Subscription ownerChanged_;
    std::set<std::string> watchedPaths_;  // queue_ only
    std::atomic<bool> readPending_{false};
    std::atomic<int> readCount_{0};
};

}  // namespace kestovar
