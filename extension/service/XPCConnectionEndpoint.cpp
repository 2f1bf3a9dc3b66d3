/*
 * Carries out the calls a peer makes on its service connection. The constructor registers one
 * handler per operation name, and each handler unpacks the argument, calls the matching method and
 * replies where the operation has an answer. Work on the rules, domain lists and model dump is
 * queued on the engine's model queue, while the filter and lockdown flags are switched at once on
 * the calling thread. The listener is consulted only for connection counts.
 */
#include "extension/service/XPCConnectionEndpoint.h"

#include "extension/dns/DnsCache.h"
#include "extension/engine/FilterEngine.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "extension/service/OwedRefresh.h"
#include "extension/service/XPCListener.h"
#include "messaging/coder/DomainListArchive.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/status/FilterExtensionProtocol.h"

namespace kestovar {

namespace fp = filter_protocol;

namespace {

// The option's value when it is a number (a Boolean travels as one).
std::optional<bool> numberAsBool(const XPCObject& value) {
    // A numeric zero gives false, while a value of another type gives nothing, so the caller can
    // tell "switch off" from "no usable value".
    switch (value.type()) {
        case XPCType::boolean: return value.boolValue();
        case XPCType::int64: return value.int64Value() != 0;
        case XPCType::uint64: return value.uint64Value() != 0;
        case XPCType::float64: return value.doubleValue() != 0;
        default: return std::nullopt;
    }
}

}  // namespace

const Logger& XPCConnectionEndpoint::log() {
    static const Logger instance("XPCConnectionEndpoint");
    return instance;
}

XPCConnectionEndpoint::XPCConnectionEndpoint(Parts parts) : parts_(std::move(parts)) { exportOperations(); }

XPCConnectionEndpoint::~XPCConnectionEndpoint() {
    // Closes the connection along with the object its calls are addressed to, since the handlers
    // hold a plain `this`.
    if (parts_.connection) parts_.connection->invalidate();
    log().info("Endpoint {} deinitialized", parts_.identifier);
}

void XPCConnectionEndpoint::exportOperations() {
    // The implementations belong to this object, so they may use it directly.
    implement(std::string(fp::kGetInfo), [this](const XPCObject&, xpc::Reply reply) { reply(getInfo()); });
    implement(std::string(fp::kGetModelSyncConnectionEndpoint), [this](const XPCObject&, xpc::Reply reply) {
        auto endpoint = getModelSyncConnectionEndpoint();
        // A refused endpoint is answered with an explicit null, so the caller still gets a reply.
        reply(endpoint ? endpoint->archived() : XPCObject::null());
    });
    // The reply is left unused here and in the other handlers that only start work, so the caller
    // gets no result or failure from them.
    implement(std::string(fp::kRequestFullModelRefresh),
              [this](const XPCObject&, xpc::Reply) { requestFullModelRefresh(); });
    implement(std::string(fp::kSetFilter), [this](const XPCObject& argument, xpc::Reply reply) {
        reply(XPCObject::boolean(setFilter(argument.boolValue())));
    });
    implement(std::string(fp::kSetOptions), [this](const XPCObject& argument, xpc::Reply) { setOptions(argument); });
    implement(std::string(fp::kDeleteAllDomainLists), [this](const XPCObject&, xpc::Reply) { deleteAllDomainLists(); });
    implement(std::string(fp::kUpdateDomainList),
              [this](const XPCObject& argument, xpc::Reply) { updateDomainList(argument); });
    implement(std::string(fp::kDeleteDomainListWithId),
              [this](const XPCObject& argument, xpc::Reply) { deleteDomainList(argument.uuidValue()); });
    implement(std::string(fp::kGetDNSCache), [this](const XPCObject&, xpc::Reply reply) { reply(getDNSCache()); });
    implement(std::string(fp::kGetModelDump), [this](const XPCObject&, xpc::Reply reply) {
        // The reply is copied into the callback because the dump is produced on the model queue,
        // after this handler may have returned.
        getModelDump([reply](std::string dump) { reply(XPCObject::string(dump)); });
    });
}

void XPCConnectionEndpoint::onModelQueue(std::function<void(FilterEngine&)> work) const {
    // The queued block owns the engine but not this endpoint, which may be destroyed before the
    // block runs. Work passed in must therefore capture what it needs by value and not `this`.
    auto engine = parts_.filterEngine;
    engine->modelQueue()->async([engine, work = std::move(work)] { work(*engine); });
}

XPCObject XPCConnectionEndpoint::getInfo() const {
    auto listener = parts_.listener.lock();
    XPCObject info = XPCObject::dictionary();
    info.set(fp::kShortVersionKey, XPCObject::string(parts_.settings->shortVersion));
    info.set(fp::kBuildKey, XPCObject::string(parts_.settings->bundleVersion));
    // The count is fetched through the listener's queue, so this call waits for that queue. A
    // listener that is gone counts as 0.
    info.set(fp::kActiveEndpointsKey, XPCObject::int64(listener ? listener->activeEndpointCount() : 0));
    info.set(fp::kIdentifierKey, XPCObject::int64(parts_.identifier));
    return info;
}

std::shared_ptr<LLXPCListenerEndpoint> XPCConnectionEndpoint::getModelSyncConnectionEndpoint() const {
    // One application at a time. Only connections of the application's own
    // program are granted and counted, so another client held open cannot lock it out.
    if (!parts_.isApplication) {
        log().error("Endpoint {} is not the application, low-level endpoint access denied", parts_.identifier);
        return nullptr;
    }
    if (auto listener = parts_.listener.lock()) {
        // The asking connection is already in the count, because the listener lists an endpoint
        // before it resumes the connection. A count of 1 is therefore the caller alone and is
        // granted; 2 means another application connection is still listed, and the request is
        // denied.
        if (listener->activeApplicationEndpointCount() >= 2) {
            log().error("Too many active connections, low-level endpoint access denied");
            return nullptr;
        }
    }
    return parts_.modelSync->makeEndpoint();
}

void XPCConnectionEndpoint::requestFullModelRefresh() const {
    // The debt is captured weakly so that a queued block does not prolong it beyond this
    // connection. While the connection lives, `run` sends the refresh at once or waits up to 5
    // seconds for a peer.
    onModelQueue([owing = std::weak_ptr<OwedRefresh>(owedRefresh_), channel = parts_.modelSync](FilterEngine& engine) {
        if (auto refresh = owing.lock()) return refresh->run(engine, channel);
        engine.model().fullModelRefresh();  // the application has left: nothing to owe it
    });
}

bool XPCConnectionEndpoint::setFilter(bool enable) const {
    auto& engine = *parts_.filterEngine;
    // The exchange yields the old value in the same step, so only a real change queues a
    // re-evaluation: a second setFilter(true) in a row queues none. The new flag is in force
    // before the rules have been re-evaluated.
    const bool previous = engine.enabled.exchange(enable);
    engine.model().filtered.store(enable);
    if (previous != enable) onModelQueue([](FilterEngine& e) { e.reevaluateAllRules(); });
    return engine.enabled.load();
}

void XPCConnectionEndpoint::setOptions(const XPCObject& options) const {
    log().info("Received options dictionary {}", options.description());
    auto value = options.get(fp::kFullLockdownOption);
    auto lockdown = value ? numberAsBool(*value) : std::nullopt;
    // A missing or non-numeric option leaves the lockdown as it was. An int64 0 does count, and
    // turns it off.
    if (!lockdown) return;
    log().info("Full lockdown = {}", *lockdown ? "ENABLED" : "DISABLED");
    if (parts_.filterEngine->fullLockdown.exchange(*lockdown) != *lockdown)
        onModelQueue([](FilterEngine& e) { e.reevaluateAllRules(); });
}

void XPCConnectionEndpoint::deleteAllDomainLists() const {
    onModelQueue([](FilterEngine& engine) { engine.model().removeAllDomainLists(); });
}

void XPCConnectionEndpoint::updateDomainList(const XPCObject& archive) const {
    // Decoding happens on the calling thread, so an archive that does not decode is dropped before
    // anything reaches the model queue.
    std::shared_ptr<DomainList> list = unarchiveDomainList(archive);
    if (!list) {
        log().error("Endpoint {} sent a domain list that does not decode; ignored", parts_.identifier);
        return;
    }
    onModelQueue([list](FilterEngine& engine) {
        // Rules that waited for this list are evaluated now that it is here.
        if (engine.model().updateDomainList(list)) {
            engine.reevaluatePendingRules(engine.model().root);
            engine.flushPendingUpdates();
        }
    });
}

void XPCConnectionEndpoint::deleteDomainList(const UUID& identifier) const {
    // The identifier is copied into the block because the reference belongs to the call and may be
    // gone when the block runs.
    onModelQueue([identifier](FilterEngine& engine) { engine.model().deleteDomainList(identifier); });
}

XPCObject XPCConnectionEndpoint::getDNSCache() const {
    // Keyed by address, so two addresses that share a name both appear. The entries come straight
    // from the cache, without a trip through the model queue.
    XPCObject cache = XPCObject::dictionary();
    for (const auto& [address, name] : parts_.dnsCache->entries()) cache.set(address.description(), XPCObject::string(name));
    return cache;
}

void XPCConnectionEndpoint::getModelDump(std::function<void(std::string)> reply) const {
    onModelQueue([reply = std::move(reply)](FilterEngine& engine) { engine.modelDump(reply); });
}

}  // namespace kestovar
