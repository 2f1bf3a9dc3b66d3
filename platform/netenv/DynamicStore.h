#pragma once
// The store the network snapshot is read from: one dictionary per key
// ("State:/Network/Global/IPv4", "Setup:/Network/Service/<id>/Interface", ...),
// the current Wi-Fi network of an interface, and word of changes to the keys
// and key patterns it was asked to watch.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestovar {

class DispatchQueue;

using StoreBytes = std::vector<std::uint8_t>;
// An entry of a store dictionary: a text, a list of texts, an integer, a Boolean or bytes.
using StoreValue = std::variant<std::string, std::vector<std::string>, std::int64_t, bool, StoreBytes>;
using StoreDictionary = std::map<std::string, StoreValue, std::less<>>;

// Typed entry lookups: absent when the entry is missing or of another kind.
const std::string* textEntry(const StoreDictionary& dictionary, std::string_view key);
const std::vector<std::string>* textListEntry(const StoreDictionary& dictionary, std::string_view key);
const StoreBytes* bytesEntry(const StoreDictionary& dictionary, std::string_view key);
// An integer entry as (value != 0), else a Boolean entry's value.
std::optional<bool> flagEntry(const StoreDictionary& dictionary, std::string_view key);

// What the Wi-Fi client knows of an interface.
struct WiFiInterfaceInfo {
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;  // hexadecimal text
    bool operator==(const WiFiInterfaceInfo&) const = default;
};

class DynamicStore {
public:
    using ChangeHandler = std::function<void(const std::vector<std::string>& changedKeys)>;

    virtual ~DynamicStore() = default;

    // The dictionary stored under `key`, absent when there is none.
    virtual std::optional<StoreDictionary> copyValue(std::string_view key) const = 0;
    // The Wi-Fi interface named `name`; absent when there is no such interface.
    virtual std::optional<WiFiInterfaceInfo> wifiInterface(std::string_view name) const = 0;

    // The keys (exact) and patterns (regular expressions over the whole key) to
    // tell of; replaces what was set before.
    virtual void setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) = 0;
    // The handler gets the watched keys whose value changed (added, removed or
    // different), on `queue`, or on the thread that changed them without one.
    virtual void setChangeHandler(ChangeHandler handler, std::shared_ptr<DispatchQueue> queue) = 0;
};

}  // namespace kestovar
