/*
 * Keeps one connection to the filter extension, sends it the application's requests and finds out
 * whether a usable extension is there. Requests go through forward, which takes the connection
 * from connection(), made on first need, and gives it up after a proxy error so that the next
 * request makes a new one. checkAvailability asks for the extension's info under a time limit and
 * compares versions; checkAvailabilityWithRetry repeats it once after cannotConnect. The
 * connection and the availability monitor are guarded by mutex_, while loss reports and the
 * version check run on the configured main queue.
 */
#include "messaging/client/ContentFilterClient.h"

#include <sstream>
#include <thread>

#include "messaging/coder/DomainListArchive.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "messaging/status/MachServiceName.h"
#include "platform/bundle/DecimalInteger.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace fp = filter_protocol;
using Status = XPCConnection::Status;

namespace {

xpc::ServiceError noConnection() {
    return xpc::ServiceError(xpc::ServiceError::Code::connectionInvalid, "Unable to connect to filter extension");
}

std::string threadDescription() {
    std::ostringstream text;
    text << std::this_thread::get_id();
    if (auto* queue = DispatchQueue::current()) text << " (" << queue->label() << ")";
    return text.str();
}

// The doubled braces print as single ones: {FullLockdown = 1}.
std::string optionsText(bool fullLockdown) { return fmt::format("{{FullLockdown = {}}}", fullLockdown ? 1 : 0); }

}  // namespace

std::string_view availabilityText(ContentFilterClient::Availability availability) {
    switch (availability) {
        case ContentFilterClient::Availability::error: return "error";
        case ContentFilterClient::Availability::notInstalled: return "notInstalled";
        case ContentFilterClient::Availability::cannotConnect: return "cannotConnect";
        case ContentFilterClient::Availability::oldVersion: return "oldVersion";
        case ContentFilterClient::Availability::installed: return "installed";
    }
    return "unknown";
}

std::string ContentFilterClient::errorDescription(ClientError error) {
    const auto code = static_cast<std::int64_t>(error);
    switch (error) {
        case ClientError::extensionNotAvailable: return fmt::format("Extension not available (error code = {})", code);
        case ClientError::noEndpoint: return fmt::format("No endpoint (error code = {})", code);
        case ClientError::cannotConnect: return fmt::format("Unable to connect to extension (error code = {})", code);
        case ClientError::otherError: return fmt::format("Other error (error code = {})", code);
        case ClientError::oldVersion: return fmt::format("Outdated version (error code = {})", code);
    }
    return {};
}

std::string ContentFilterClient::failureReason(ClientError error) {
    switch (error) {
        case ClientError::extensionNotAvailable: return "Kestovar cannot complete connection to its filter service";
        case ClientError::noEndpoint: return "The filter service did not return a low-level endpoint";
        case ClientError::cannotConnect: return "Filter service connection impossible";
        case ClientError::otherError: return "Generic error";
        case ClientError::oldVersion: return "The filter service is of an outdated version";
    }
    return {};
}

ContentFilterClient::Configuration ContentFilterClient::applicationConfiguration() {
    // Passed as a function, the name is looked up at each new connection and not when the
    // configuration is made.
    return Configuration{[] { return machServiceName(XPCConnection::extensionBundle()); },
                         Bundle::main().buildNumber(), DispatchQueue::main()};
}

const std::shared_ptr<ContentFilterClient>& ContentFilterClient::shared() {
    static const std::shared_ptr<ContentFilterClient> client = make(applicationConfiguration());
    return client;
}

std::shared_ptr<ContentFilterClient> ContentFilterClient::make(Configuration configuration) {
    std::shared_ptr<ContentFilterClient> client(new ContentFilterClient(std::move(configuration)));
    // Observation starts only here because weak_from_this gives an empty pointer until a
    // shared_ptr owns the client, as during its constructor.
    client->startObservingOptions();
    return client;
}

// Such a client does not send a changed lockdown setting on its own; syncGlobalOptions, also
// through requestFullModelRefresh, still sends it when called.
std::shared_ptr<ContentFilterClient> ContentFilterClient::makeWithoutOptions(Configuration configuration) {
    return std::shared_ptr<ContentFilterClient>(new ContentFilterClient(std::move(configuration)));
}

ContentFilterClient::ContentFilterClient(Configuration configuration) : configuration_(std::move(configuration)) {}

void ContentFilterClient::startObservingOptions() {
    // The observation lasts as long as the client holds it; a strong pointer in its callback could
    // keep the client from ever being destroyed.
    std::weak_ptr<ContentFilterClient> weak = weak_from_this();
    fullLockdownObservation_ = keys::fullLockdown().observe([weak](const bool&) {
        if (auto self = weak.lock()) self->syncGlobalOptions();
    });
}

void ContentFilterClient::setConnectionStatus(Status status) {
    connectionStatus_.set(status);
    log_.info("Connection status {}", statusText(status));
}

// Gives the current connection or makes one. Looking and storing happen under one lock, so two
// threads that ask at once get the same object, and only the one that made it sets it up and
// starts it below.
std::shared_ptr<xpc::ServiceConnection> ContentFilterClient::connection() {
    std::shared_ptr<xpc::ServiceConnection> made;
    {
        std::lock_guard lock(mutex_);
        if (serviceConnection_) return serviceConnection_;
        const std::string service = configuration_.serviceName();
        log_.info("Connecting to extension {} on thread {}", service, threadDescription());
        made = xpc::ServiceConnection::makeForService(service);
        serviceConnection_ = made;
    }
    made->setRemoteObjectInterface(fp::interface());
    made->setReplyTimeout(kCallTimeout);
    std::weak_ptr<ContentFilterClient> weakSelf = weak_from_this();
    // The connection keeps the handlers, so they must not own the connection in turn. They also
    // carry which connection they speak for, and connectionLost compares that with the current
    // one.
    std::weak_ptr<xpc::ServiceConnection> weakConnection = made;
    auto lossHandler = [weakSelf, weakConnection](Status reason) {
        return [weakSelf, weakConnection, reason] {
            auto self = weakSelf.lock();
            auto lost = weakConnection.lock();
            if (self) self->connectionLost(lost, reason);
        };
    };
    made->setInvalidationHandler(lossHandler(Status::invalidated));
    made->setInterruptionHandler(lossHandler(Status::interrupted));
    // Resumed last, with the interface, the timeout and both handlers in place.
    made->resume();
    return made;
}

// Does its work on the main queue, later than the loss itself, so the current connection may have
// changed by then. When the lost connection is already destroyed, lost is empty, matches at most
// an empty serviceConnection_ and drops nothing.
void ContentFilterClient::connectionLost(const std::shared_ptr<xpc::ServiceConnection>& lost, Status reason) {
    configuration_.mainQueue->async([self = shared_from_this(), lost, reason] {
        {
            // Only the lost connection is dropped: one made since (a retry, say) stays. The
            // loss itself is still reported, so watchers learn the connection they knew ended.
            // An interrupted connection that a request has connected again to the restarted
            // extension while this report was on its way is live, and the extension counts it:
            // dropping it would leave it open unowned, and the next connection would be the
            // application's second, which the extension refuses the model-sync channel.
            std::lock_guard lock(self->mutex_);
            const bool connectedAgain = reason == Status::interrupted && lost && !lost->isInterrupted();
            if (self->serviceConnection_ == lost && !connectedAgain) self->serviceConnection_.reset();
        }
        if (reason == Status::interrupted) {
            self->log_.error("High-level XPC connection interrupted");
        } else {
            self->log_.error("High-level XPC connection invalidated");
        }
        // Set after the lock is released, since a watcher that sends a request needs mutex_ for
        // connection().
        self->setConnectionStatus(reason);
    });
}

void ContentFilterClient::invalidateServiceConnection() {
    std::shared_ptr<xpc::ServiceConnection> current;
    {
        std::lock_guard lock(mutex_);
        // Taken out at once, so a request made before the loss is handled gets a new connection.
        current = std::move(serviceConnection_);
    }
    if (current) current->invalidate();
}

// For errors that can arrive late: if A failed but B has replaced it, A's error leaves B open. The
// comparison and the reset share one lock, so no other thread can swap the connection between
// them.
void ContentFilterClient::invalidateIfCurrent(const std::shared_ptr<xpc::ServiceConnection>& connection) {
    {
        std::lock_guard lock(mutex_);
        if (serviceConnection_ != connection) return;
        serviceConnection_.reset();
    }
    connection->invalidate();
}

void ContentFilterClient::setAvailabilityMonitor(Cancellable monitor) {
    // Declared before the locked block, so the old monitor is destroyed only after mutex_ is
    // released.
    Cancellable previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(availabilityMonitor_);
        availabilityMonitor_ = std::move(monitor);
    }
}

void ContentFilterClient::clearAvailabilityMonitor() { setAvailabilityMonitor(Cancellable()); }

// The way of every request but checkAvailability's. Each failure is logged and reaches onFailure
// if there is one: no connection, a proxy error or a proxy of another type. The callbacks are not
// moved to the main queue; a caller that needs it must switch itself.
void ContentFilterClient::forward(std::string_view method, const XPCObject& argument,
                                  std::function<void(const XPCObject&)> onReply,
                                  std::function<void(const Failure&)> onFailure) {
    auto connection = this->connection();
    if (!connection) {
        log_.error("Unable to connect to filter extension");
        if (onFailure) onFailure(noConnection());
        return;
    }
    std::weak_ptr<ContentFilterClient> weak = weak_from_this();
    std::weak_ptr<xpc::ServiceConnection> weakConnection = connection;
    auto proxy = connection->remoteObjectProxyWithErrorHandler([weak, weakConnection, onFailure](const Failure& error) {
        if (auto self = weak.lock()) {
            self->log_.error("Proxy error: {}", error.localizedDescription());
            // Any proxy error gives up the connection it came from, unless another has taken its
            // place; the next request then connects anew.
            if (auto failed = weakConnection.lock()) self->invalidateIfCurrent(failed);
        }
        if (onFailure) onFailure(error);
    });
    if (!proxy.conformsTo(fp::kName)) {
        log_.error("Cannot obtain proxy on remote object, mismatched types.");
        if (onFailure) onFailure(Failure(Failure::Code::replyInvalid, "mismatched types"));
        return;
    }
    if (onReply) {
        proxy.call(method, argument, std::move(onReply));
    } else {
        proxy.call(method, argument);
    }
}

void ContentFilterClient::syncGlobalOptions() {
    // Read anew and not taken from the observer, which ignores the value it is passed, so what is
    // sent is the setting as stored now.
    const bool fullLockdown = keys::fullLockdown().read();
    XPCObject options = XPCObject::dictionary();
    options.set(fp::kFullLockdownOption, XPCObject::boolean(fullLockdown));
    log_.info("Synching global filter options {}", optionsText(fullLockdown));
    setOptions(options);
}

// Calls with a reply: the reply converted, or the failure.
template <class T, class Convert>
static std::function<void(const XPCObject&)> replyInto(ContentFilterClient::Completion<T> completion, Convert convert) {
    return [completion = std::move(completion), convert](const XPCObject& reply) {
        if (completion) completion(ContentFilterClient::Result<T>(convert(reply)));
    };
}
template <class T>
static std::function<void(const xpc::ServiceError&)> failInto(ContentFilterClient::Completion<T> completion) {
    return [completion = std::move(completion)](const xpc::ServiceError& error) {
        if (completion) completion(ContentFilterClient::Result<T>(error));
    };
}

void ContentFilterClient::getInfo(Completion<XPCObject> completion) {
    forward(fp::kGetInfo, XPCObject::null(), replyInto<XPCObject>(completion, [](const XPCObject& r) { return r; }),
            failInto<XPCObject>(completion));
}

void ContentFilterClient::getModelSyncConnectionEndpoint(Completion<std::shared_ptr<LLXPCListenerEndpoint>> completion) {
    using E = std::shared_ptr<LLXPCListenerEndpoint>;
    forward(fp::kGetModelSyncConnectionEndpoint, XPCObject::null(),
            replyInto<E>(completion, [](const XPCObject& r) { return LLXPCListenerEndpoint::fromArchive(r); }),
            failInto<E>(completion));
}

void ContentFilterClient::requestFullModelRefresh() {
    syncGlobalOptions();
    auto connection = this->connection();
    if (connection) log_.info("Full model refresh requested");
    forward(fp::kRequestFullModelRefresh, XPCObject::null(), nullptr, nullptr);
}

void ContentFilterClient::setFilter(bool enable, Completion<bool> completion) {
    forward(fp::kSetFilter, XPCObject::boolean(enable),
            replyInto<bool>(completion, [](const XPCObject& r) { return r.boolValue(); }), failInto<bool>(completion));
}

void ContentFilterClient::setOptions(const XPCObject& options) { forward(fp::kSetOptions, options, nullptr, nullptr); }

void ContentFilterClient::deleteAllDomainLists() { forward(fp::kDeleteAllDomainLists, XPCObject::null(), nullptr, nullptr); }

void ContentFilterClient::updateDomainList(const DomainList& list) {
    forward(fp::kUpdateDomainList, archiveDomainList(list), nullptr, nullptr);
}

void ContentFilterClient::deleteDomainList(const UUID& identifier) {
    forward(fp::kDeleteDomainListWithId, XPCObject::uuid(identifier), nullptr, nullptr);
}

void ContentFilterClient::getDNSCache(Completion<std::map<std::string, std::string>> completion) {
    using M = std::map<std::string, std::string>;
    forward(fp::kGetDNSCache, XPCObject::null(), replyInto<M>(completion, [](const XPCObject& reply) {
                M cache;
                for (const auto& entry : reply.entries()) {
                    // Entries that are not strings are left out; they do not make the request
                    // fail.
                    if (entry.second.is(XPCType::string)) cache.emplace(entry.first, entry.second.stringValue());
                }
                return cache;
            }),
            failInto<M>(completion));
}

void ContentFilterClient::getModelDump(Completion<std::string> completion) {
    forward(fp::kGetModelDump, XPCObject::null(),
            replyInto<std::string>(completion, [](const XPCObject& r) { return r.stringValue(); }),
            failInto<std::string>(completion));
}

// Reports through completion what a getInfo call shows about the extension. Starting a check
// replaces the monitor of an earlier one, so only the newest check has a running time limit.
void ContentFilterClient::checkAvailability(bool forceUpgrade, AvailabilityCompletion completion) {
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<ContentFilterClient> weak = weak_from_this();
    const auto& mainQueue = configuration_.mainQueue;
    // Used as a timer only: values are ignored, and the end of the stream after
    // kAvailabilityTimeout is the signal. It does not call completion; it invalidates the
    // connection, and the waiting call then fails into the error handler below.
    setAvailabilityMonitor(AnyPublisher<bool>().timeout(kAvailabilityTimeout, mainQueue).sink([](bool) {}, [weak, aborted](const kestovar::Completion<Never>&) {
        auto self = weak.lock();
        if (!self) return;
        self->log_.info("Client not available, aborting check");
        // Set before the invalidation, because the error handler that follows from it reads the
        // flag.
        aborted->store(true);
        self->invalidateServiceConnection();
    }));

    auto connection = this->connection();
    if (!connection) {
        log_.error("Unable to connect to filter extension");
        clearAvailabilityMonitor();
        invalidateServiceConnection();
        completion(Availability::cannotConnect);
        return;
    }
    std::weak_ptr<xpc::ServiceConnection> weakConnection = connection;
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [weak, weakConnection, aborted, completion](const Failure& error) {
            auto self = weak.lock();
            if (self) {
                self->clearAvailabilityMonitor();
                if (auto failed = weakConnection.lock()) self->invalidateIfCurrent(failed);
                self->log_.error("Proxy error: {}", error.localizedDescription());
            }
            // The flag is tested first: closing the connection at the time limit may itself give
            // connectionInvalid, which would otherwise read as notInstalled. The difference
            // matters, as retryFilter repeats only cannotConnect.
            if (aborted->load()) {
                completion(Availability::cannotConnect);
            } else if (error.code() == Failure::Code::connectionInvalid) {
                completion(Availability::notInstalled);
            } else {
                completion(Availability::error);
            }
        });
    if (!proxy.conformsTo(fp::kName)) {
        clearAvailabilityMonitor();
        invalidateServiceConnection();
        log_.error("Cannot obtain proxy on remote object, mismatched types.");
        completion(Availability::error);
        return;
    }
    proxy.call(fp::kGetInfo, XPCObject::null(), [weak, forceUpgrade, completion, mainQueue](const XPCObject& info) {
        // Moved to the main queue, where the time limit is delivered too, so the two are handled
        // one after the other.
        mainQueue->async([weak, info, forceUpgrade, completion] {
            if (auto self = weak.lock()) self->checkExtensionVersion(info, forceUpgrade, completion);
        });
    });
}

void ContentFilterClient::checkExtensionVersion(const XPCObject& info, bool forceUpgrade,
                                                const AvailabilityCompletion& completion) {
    // Cleared first: left running, the monitor would later invalidate a connection found good.
    clearAvailabilityMonitor();
    auto shortVersion = info.get(fp::kShortVersionKey);
    auto buildText = info.get(fp::kBuildKey);
    // The build travels as text. Absent, of another type or not a decimal number, it leaves build
    // empty, and the answer counts as coming from an old version.
    std::optional<std::int64_t> build;
    if (buildText && buildText->is(XPCType::string)) build = parseDecimalInt64(buildText->stringValue());
    if (!shortVersion || !shortVersion->is(XPCType::string) || !build) {
        log_.error("Unable to obtain version / build from extension. Assuming old version");
        invalidateServiceConnection();
        completion(Availability::oldVersion);
        return;
    }
    const Version version = Version::parse(shortVersion->stringValue());
    // With application build 120, extension build 120 is enough; with forceUpgrade 121 is
    // required, so the same extension is reported as oldVersion.
    const std::int64_t requiredBuild = configuration_.applicationBuild + (forceUpgrade ? 1 : 0);
    log_.info("Checking extension version");
    // Either one being lower is enough: a higher short version does not make up for a lower build.
    if (version < requiredVersion || *build < requiredBuild) {
        invalidateServiceConnection();
        log_.error("Incorrect extension version: {} ({}). Required {} ({})", version.description(), *build,
                   requiredVersion.description(), requiredBuild);
        completion(Availability::oldVersion);
        return;
    }
    auto endpoints = info.get(fp::kActiveEndpointsKey);
    auto identifier = info.get(fp::kIdentifierKey);
    // For the log only; a missing count or identifier does not change the result.
    if (endpoints && endpoints->is(XPCType::int64) && identifier && identifier->is(XPCType::int64)) {
        log_.info("Currently active NE endpoints: {}, Connection identifier: {}", endpoints->int64Value(),
                  identifier->int64Value());
    }
    log_.info("Compatible version detected {} ({})", version.description(), *build);
    // Reached only with a compatible extension. A simulated failure below comes after it and
    // changes neither this status nor the connection.
    setConnectionStatus(Status::running);

    const std::int64_t simulated = keys::simulateConnectionErrors().read();
    // Each check uses up one simulated failure. With 1 stored, the first try of
    // checkAvailabilityWithRetry fails and writes 0, and its retry can succeed; with 2, both tries
    // fail and 0 is left.
    if (simulated >= 1) {
        keys::simulateConnectionErrors().write(simulated - 1);
        log_.error("Unable to connect to filter extension (Simulated failure, remaining = {})", simulated - 1);
        completion(Availability::cannotConnect);
        return;
    }
    completion(Availability::installed);
}

// At most two checks: the counter starts at 0 and the limit is 1. Both are members, so another
// call while one is under way starts the count again.
void ContentFilterClient::checkAvailabilityWithRetry(bool forceUpgrade, AvailabilityCompletion completion) {
    availabilityRetries_ = 0;
    maxAvailabilityRetries_ = 1;
    log_.info("Checking availability, try {}", availabilityRetries_.load());
    std::weak_ptr<ContentFilterClient> weak = weak_from_this();
    checkAvailability(forceUpgrade, [weak, completion](Availability result) {
        if (auto self = weak.lock()) {
            self->retryFilter(result, completion);
        } else {
            completion(result);
        }
    });
}

// Passes on everything but cannotConnect at once. For two failures in a row: 0 < 1 starts a second
// check and the counter becomes 1; then 1 >= 1, and the second cannotConnect is passed on.
void ContentFilterClient::retryFilter(Availability result, const AvailabilityCompletion& completion) {
    if (result != Availability::cannotConnect || availabilityRetries_ >= maxAvailabilityRetries_) {
        completion(result);
        return;
    }
    // Posted, so the next check starts on the main queue whatever thread reported the failure,
    // with the client kept alive until then.
    configuration_.mainQueue->async([self = shared_from_this(), completion] {
        const auto attempt = ++self->availabilityRetries_;
        self->log_.info("Checking availability, try {}", attempt);
        std::weak_ptr<ContentFilterClient> weak = self;
        self->checkAvailability(false, [weak, completion](Availability next) {
            if (auto strong = weak.lock()) {
                strong->retryFilter(next, completion);
            } else {
                completion(next);
            }
        });
    });
}

}  // namespace kestovar
