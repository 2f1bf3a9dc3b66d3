/*
 * Publishes the extension's service and follows each connection from acceptance to its end. An
 * accepted connection gets its own endpoint, bound to the engine and settings current at that
 * moment, and the endpoint is listed until the connection breaks or the listener stops. Once an
 * invalidation leaves the list empty, the rules and domain lists are removed and filtering is
 * switched off. The mutex guards the engine, settings and transport listener, while the endpoint
 * list and the identifier counter are used on the listener's own queue. An engine has to be set
 * through start before connections can be accepted.
 */
#include "extension/service/XPCListener.h"

#include <algorithm>

#include "extension/dns/DnsCache.h"
#include "extension/engine/FilterEngine.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "messaging/status/FilterExtensionProtocol.h"

namespace kestovar {

const Logger& XPCListener::log() {
    static const Logger instance("XPC Listener");
    return instance;
}

XPCListener& XPCListener::shared() {
    // Never destroyed: connection handlers may still reach it while the process exits.
    static const auto* const instance =
        new std::shared_ptr<XPCListener>(make(LowLevelXPCListener::shared(), DnsCache::shared()));
    return **instance;
}

std::shared_ptr<XPCListener> XPCListener::make(LowLevelXPCListener& modelSync, DnsCache& dnsCache) {
    // Shared ownership is required: start and the connection handlers take weak_from_this(), which
    // would be empty for an object not held by a shared_ptr.
    return std::shared_ptr<XPCListener>(new XPCListener(modelSync, dnsCache));
}

XPCListener::XPCListener(LowLevelXPCListener& modelSync, DnsCache& dnsCache)
    : modelSync_(modelSync), dnsCache_(dnsCache), queue_(DispatchQueue::make("local.kestovar.XPCListenerQueue")) {}

XPCListener::~XPCListener() {
    if (listener_) listener_->invalidate();
}

void XPCListener::start(std::shared_ptr<FilterEngine> filterEngine) {
    start(std::move(filterEngine), XPCServiceSettings::fromBundle(Bundle::main()));
}

// Starting again replaces the engine, settings and transport listener, but endpoints accepted
// earlier keep the engine they were given.
void XPCListener::start(std::shared_ptr<FilterEngine> filterEngine, XPCServiceSettings settings) {
    auto shared = std::make_shared<const XPCServiceSettings>(std::move(settings));
    auto listener = xpc::ServiceListener::makeForService(shared->serviceName);
    // The transport refuses everyone else before a connection exists; as root it
    // also gives the socket file to the configured user.
    listener->setAllowedUser(shared->peers.allowedUser);
    // The peers are copied into the check, so it neither needs the mutex nor changes when a later
    // start brings other settings.
    listener->setPeerCheck([peers = shared->peers](const xpc::PeerCredentials& credentials) {
        if (peers.admits(credentials)) return true;
        log().error("Refusing connection from pid {} (euid {}): only root and user {} may use the service",
                    credentials.pid, static_cast<long>(credentials.euid), static_cast<long>(peers.allowedUser));
        return false;
    });
    listener->setDelegate(weak_from_this());
    std::shared_ptr<xpc::ServiceListener> previous;
    {
        std::lock_guard lock(mutex_);
        filterEngine_ = std::move(filterEngine);
        settings_ = shared;
        // The old listener is taken out under the lock but invalidated after it is released, so
        // that its shutdown does not run with the mutex held.
        previous = std::exchange(listener_, listener);
    }
    if (previous) previous->invalidate();
    log().info("XPC listener for service {} started", shared->serviceName);
    // Resumed last: a connection arriving at once already finds the delegate, engine and settings
    // in place.
    listener->resume();
}

std::optional<std::string> XPCListener::whyNotListening() {
    std::lock_guard lock(mutex_);
    // Nothing is also returned before start and after stop, so an empty answer alone does not
    // prove that the service is listening.
    return listener_ ? listener_->whyNotListening() : std::nullopt;
}

void XPCListener::stop() {
    // Endpoints are moved out on the queue and released only when this function returns.
    // Destroying one closes its connection, and the invalidation handler waits on this same queue,
    // so the release must not happen inside the queue block.
    std::vector<std::shared_ptr<XPCConnectionEndpoint>> released;
    queue_->sync([&] {
        log().info("Stopping all active endpoints");
        released.swap(activeEndpoints_);
    });
    std::shared_ptr<xpc::ServiceListener> listener;
    std::string serviceName;
    {
        std::lock_guard lock(mutex_);
        // Moving leaves listener_ empty, so a second stop skips the invalidation. The engine and
        // settings stay set, and an invalidation that arrives after the stop can still reach the
        // engine.
        listener = std::move(listener_);
        if (settings_) serviceName = settings_->serviceName;
    }
    if (listener) {
        listener->invalidate();
        listener->setDelegate({});
    }
    log().info("XPC listener for {} stopped", serviceName);
}

std::int64_t XPCListener::activeEndpointCount() {
    return queue_->syncResult([&] { return static_cast<std::int64_t>(activeEndpoints_.size()); });
}

std::int64_t XPCListener::activeApplicationEndpointCount() {
    return queue_->syncResult([&] {
        // Other admitted clients, such as a dump tool, are left out, so they do not use up the
        // application's place.
        return static_cast<std::int64_t>(std::ranges::count_if(
            activeEndpoints_, [](const auto& endpoint) { return endpoint->isApplication(); }));
    });
}

std::vector<std::shared_ptr<XPCConnectionEndpoint>> XPCListener::activeEndpoints() {
    // Returns a copy taken on the queue. While the caller holds it, the endpoints in it stay alive
    // even if they leave the list.
    return queue_->syncResult([&] { return activeEndpoints_; });
}

bool XPCListener::shouldAcceptNewConnection(xpc::ServiceListener&,
                                            const std::shared_ptr<xpc::ServiceConnection>& connection) {
    std::shared_ptr<FilterEngine> engine;
    std::shared_ptr<const XPCServiceSettings> settings;
    {
        // Both are read under one lock, so an endpoint cannot pair the engine of one start with
        // the settings of another.
        std::lock_guard lock(mutex_);
        engine = filterEngine_;
        settings = settings_;
    }
    if (!engine || !settings) {
        log().error("No filter engine set at connection time, rejecting…");
        return false;
    }
    // Checked here as well, so no operation ever runs for anyone else whatever the transport lets through.
    const xpc::PeerCredentials credentials{connection->processIdentifier(), connection->effectiveUserIdentifier(),
                                           connection->effectiveGroupIdentifier(),
                                           connection->auditSessionIdentifier()};
    if (!settings->peers.admits(credentials)) {
        log().error("Refusing connection from pid {} (euid {}): only root and user {} may use the service",
                    credentials.pid, static_cast<long>(credentials.euid),
                    static_cast<long>(settings->peers.allowedUser));
        return false;
    }
    log().info("New incoming connection {}", connection->description());
    // Numbers are handed out on the queue and only count up, so two connections accepted at the
    // same time get different ones. Refused peers use none.
    const std::int64_t identifier = queue_->syncResult([&] { return ++lastEndpointId_; });
    // Whether the peer is the application is determined once, here, and stays fixed for the life
    // of the endpoint.
    auto endpoint = std::make_shared<XPCConnectionEndpoint>(XPCConnectionEndpoint::Parts{
        .listener = weak_from_this(),
        .connection = connection,
        .filterEngine = engine,
        .identifier = identifier,
        .isApplication = settings->peers.isApplication(credentials.pid),
        .settings = settings,
        .modelSync = &modelSync_,
        .dnsCache = &dnsCache_,
    });
    connection->setExportedInterface(filter_protocol::interface());
    connection->setExportedObject(endpoint);
    installHandlers(connection, endpoint);
    // Listed before the connection is resumed, so that the peer's first call already counts itself
    // and an early invalidation finds the endpoint to remove.
    queue_->sync([&] {
        log().info("Adding connection endpoint {} to active list", identifier);
        activeEndpoints_.push_back(endpoint);
    });
    connection->resume();
    return true;
}

void XPCListener::installHandlers(const std::shared_ptr<xpc::ServiceConnection>& connection,
                                  const std::shared_ptr<XPCConnectionEndpoint>& endpoint) {
    // Everything is captured weakly. The connection keeps these handlers and the endpoint owns the
    // connection, so strong captures would form a cycle and neither would be freed.
    std::weak_ptr<XPCListener> weakListener = weak_from_this();
    std::weak_ptr<XPCConnectionEndpoint> weakEndpoint = endpoint;
    std::weak_ptr<xpc::ServiceConnection> weakConnection = connection;
    auto describe = [weakConnection] {
        auto strong = weakConnection.lock();
        return strong ? strong->description() : std::string("(none)");
    };
    connection->setInterruptionHandler([weakListener, weakEndpoint, describe] {
        if (auto listener = weakListener.lock()) listener->connectionInterrupted(weakEndpoint, describe());
    });
    connection->setInvalidationHandler([weakListener, weakEndpoint, describe] {
        if (auto listener = weakListener.lock()) listener->connectionInvalidated(weakEndpoint, describe());
    });
}

void XPCListener::removeEndpoint(const std::shared_ptr<XPCConnectionEndpoint>& endpoint) {
    queue_->sync([&] {
        log().info("Removing connection endpoint {} from active list", endpoint->identifier());
        // Erasing an endpoint that is no longer listed does nothing, so an interruption followed
        // by an invalidation is harmless. The caller's strong reference keeps the endpoint from
        // being destroyed, and its connection closed, inside this queue block.
        std::erase(activeEndpoints_, endpoint);
    });
}

void XPCListener::connectionInterrupted(const std::weak_ptr<XPCConnectionEndpoint>& endpoint,
                                        const std::string& description) {
    // An interruption never touches filtering: the application comes back.
    if (auto strong = endpoint.lock()) {
        removeEndpoint(strong);
        log().error("Connection interrupted: {}", description);
    } else {
        log().error("Cannot get strong reference to endpoint");
    }
}

void XPCListener::connectionInvalidated(const std::weak_ptr<XPCConnectionEndpoint>& endpoint,
                                        const std::string& description) {
    // An endpoint that is already gone needs no removal, but the count below must still be
    // checked, since this may have been the last connection.
    if (auto strong = endpoint.lock()) removeEndpoint(strong);
    log().error("Connection invalidated: {}", description);
    // Read after the removal, so it covers the others only. With two connections open, the first
    // to close leaves 1 and filtering goes on; the second leaves 0 and the shutdown below runs.
    // Every kind of client counts here, not just the application.
    const std::int64_t remaining = activeEndpointCount();
    if (remaining != 0) {
        log().info("Active connections remaining: {}, filter not disabled", remaining);
        return;
    }
    log().info("Last connection closed, removing all rules and stopping filter");
    std::shared_ptr<FilterEngine> engine;
    {
        std::lock_guard lock(mutex_);
        engine = filterEngine_;
    }
    if (!engine) return;
    // The blocks own the engine, so it lives until they have run, even if a new start replaces it
    // meanwhile.
    engine->modelQueue()->async([engine] { engine->model().removeAllDomainLists(); });
    engine->modelQueue()->async([engine] { engine->removeAllRules(); });
    // The flag drops at once, without waiting for the queued removals. The re-evaluation is queued
    // after them and only if filtering was on, so it works on the emptied rules with the flag
    // already false.
    const bool wasEnabled = engine->enabled.exchange(false);
    engine->model().filtered.store(false);
    if (wasEnabled) engine->modelQueue()->async([engine] { engine->reevaluateAllRules(); });
    log().info("Filter stopped");
}

}  // namespace kestovar
