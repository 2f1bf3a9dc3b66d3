#pragma once
// A dynamic store held in memory: tests fill it by hand, and the
// NetworkManager store keeps what it read from the bus in one. Safe to use
// from any thread; the change handler is called outside its lock.
#include <mutex>

#include "platform/core/RegularExpression.h"
#include "platform/netenv/DynamicStore.h"

namespace kestovar {

class InMemoryDynamicStore final : public DynamicStore {
public:
    using Contents = std::map<std::string, StoreDictionary, std::less<>>;
    using WiFiInterfaces = std::map<std::string, WiFiInterfaceInfo, std::less<>>;

    std::optional<StoreDictionary> copyValue(std::string_view key) const override;
    std::optional<WiFiInterfaceInfo> wifiInterface(std::string_view name) const override;
    void setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) override;
    void setChangeHandler(ChangeHandler handler, std::shared_ptr<DispatchQueue> queue) override;

    void setValue(const std::string& key, StoreDictionary value);
    void removeValue(const std::string& key);
    // Wi-Fi state is not a key: changing it tells nobody (as with the system's Wi-Fi client).
    void setWiFiInterface(const std::string& name, std::optional<WiFiInterfaceInfo> info);
    // Replaces every key and Wi-Fi interface at once; tells of the watched keys that differ.
    void replaceAll(Contents contents, WiFiInterfaces wifi);

    Contents contents() const;
    // Whether a change of `key` would be told of.
    bool isWatched(std::string_view key) const;

private:
    bool watchedLocked(std::string_view key) const;
    // Called without the lock.
    void notify(std::vector<std::string> changed);

    mutable std::mutex mutex_;
    Contents contents_;
    WiFiInterfaces wifi_;
    std::vector<std::string> keys_;
    std::vector<RegularExpression> patterns_;
    ChangeHandler handler_;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace kestovar
