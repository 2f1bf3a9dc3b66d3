#pragma once
// The extension's service: listens on its Mach service name, lets in root and
// the configured user only, gives each accepted connection an
// XPCConnectionEndpoint with the next identifier, and keeps the list of live
// connections on its own queue. When the last connection goes away, every rule
// and domain list is dropped and filtering is switched off (the content filter
// itself stays and lets every flow pass).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/service/XPCConnectionEndpoint.h"
#include "extension/service/XPCServiceSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/xpcservice/ServiceListener.h"

namespace kestovar {

class DnsCache;
class FilterEngine;
class LowLevelXPCListener;

class XPCListener : public xpc::ServiceListenerDelegate, public std::enable_shared_from_this<XPCListener> {
  public:
    // The program's listener, with the shared model-sync listener and DNS cache; lives until the process ends.
    static XPCListener& shared();
    static std::shared_ptr<XPCListener> make(LowLevelXPCListener& modelSync, DnsCache& dnsCache);
    ~XPCListener() override;

    // Starts with the settings of the program's own bundle (XPCServiceSettings::fromBundle).
    void start(std::shared_ptr<FilterEngine> filterEngine);
    void start(std::shared_ptr<FilterEngine> filterEngine, XPCServiceSettings settings);
    // Why the service started last could not listen; nothing while it listens (or before a start).
    std::optional<std::string> whyNotListening();
    // Stops listening and forgets the live connections; they stay open until their peers close them.
    void stop();

    // Counted on the listener's queue.
    std::int64_t activeEndpointCount();
    std::int64_t activeApplicationEndpointCount();
    std::vector<std::shared_ptr<XPCConnectionEndpoint>> activeEndpoints();
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    bool shouldAcceptNewConnection(xpc::ServiceListener& listener,
                                   const std::shared_ptr<xpc::ServiceConnection>& connection) override;

    // The connection handlers (on the connection's queue).
    void connectionInterrupted(const std::weak_ptr<XPCConnectionEndpoint>& endpoint, const std::string& description);
    void connectionInvalidated(const std::weak_ptr<XPCConnectionEndpoint>& endpoint, const std::string& description);

    static const Logger& log();

  private:
    XPCListener(LowLevelXPCListener& modelSync, DnsCache& dnsCache);
    void removeEndpoint(const std::shared_ptr<XPCConnectionEndpoint>& endpoint);
    void installHandlers(const std::shared_ptr<xpc::ServiceConnection>& connection,
                         const std::shared_ptr<XPCConnectionEndpoint>& endpoint);

    LowLevelXPCListener& modelSync_;
    DnsCache& dnsCache_;
    const std::shared_ptr<DispatchQueue> queue_;

    // Set by start() and stop() on the provider's thread, read on acceptance.
    std::mutex mutex_;
    std::shared_ptr<xpc::ServiceListener> listener_;
    std::shared_ptr<FilterEngine> filterEngine_;
    std::shared_ptr<const XPCServiceSettings> settings_;

    // Only on queue_.
    std::vector<std::shared_ptr<XPCConnectionEndpoint>> activeEndpoints_;
    std::int64_t lastEndpointId_ = 0;
};

}  // namespace kestovar
