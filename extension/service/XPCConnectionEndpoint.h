#pragma once
// The object one accepted service connection calls: the ten operations of
// FilterExtensionProtocol. It holds its connection and the engine that was set
// when the connection was accepted; the listener is held weakly and asked for
// the live connections. Destroying it closes its connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extension/service/OwedRefresh.h"
#include "platform/coding/UUID.h"
#include "platform/log/Log.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpcservice/ExportedObject.h"
#include "platform/xpcservice/ServiceConnection.h"

namespace kestovar {

class DnsCache;
class FilterEngine;
class LLXPCListenerEndpoint;
class LowLevelXPCListener;
class XPCListener;
struct XPCServiceSettings;

class XPCConnectionEndpoint : public xpc::ExportedObject {
  public:
    struct Parts {
        std::weak_ptr<XPCListener> listener;
        std::shared_ptr<xpc::ServiceConnection> connection;
        std::shared_ptr<FilterEngine> filterEngine;
        std::int64_t identifier = 0;
        // The peer runs the application's own program (ServicePeers::isApplication).
        bool isApplication = false;
        std::shared_ptr<const XPCServiceSettings> settings;
        LowLevelXPCListener* modelSync = nullptr;
        DnsCache* dnsCache = nullptr;
    };

    explicit XPCConnectionEndpoint(Parts parts);
    ~XPCConnectionEndpoint() override;
    XPCConnectionEndpoint(const XPCConnectionEndpoint&) = delete;
    XPCConnectionEndpoint& operator=(const XPCConnectionEndpoint&) = delete;

    std::int64_t identifier() const { return parts_.identifier; }
    bool isApplication() const { return parts_.isApplication; }
    const std::shared_ptr<xpc::ServiceConnection>& connection() const { return parts_.connection; }

    // The operations, as the connection's calls reach them.
    XPCObject getInfo() const;
    std::shared_ptr<LLXPCListenerEndpoint> getModelSyncConnectionEndpoint() const;
    void requestFullModelRefresh() const;
    bool setFilter(bool enable) const;
    void setOptions(const XPCObject& options) const;
    void deleteAllDomainLists() const;
    void updateDomainList(const XPCObject& archive) const;
    void deleteDomainList(const UUID& identifier) const;
    XPCObject getDNSCache() const;
    void getModelDump(std::function<void(std::string)> reply) const;

    static const Logger& log();

  private:
    void exportOperations();
    // Queues work on the engine's model queue.
    void onModelQueue(std::function<void(FilterEngine&)> work) const;

    const Parts parts_;
    // A refresh asked for before the application's model-sync peer was attached: owed, and sent once it is.
    const std::shared_ptr<OwedRefresh> owedRefresh_ = std::make_shared<OwedRefresh>();
};

}  // namespace kestovar
