#pragma once
// The application's end of the extension's service: owns the connection to
// it (made on demand, dropped when it breaks), forwards the calls of
// FilterExtensionProtocol, keeps the extension's options in step with
// "FullLockdown", publishes the connection's status and checks that a
// compatible extension answers.
//
// Every call with a reply completes exactly once: with the reply, or with the
// failure that ended it (no connection, refused, lost, or no answer within
// kCallTimeout seconds). Replies arrive on the connection's queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/status/XPCConnection.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "platform/xpcservice/ServiceConnection.h"
#include "shared/model/DomainList.h"
#include "shared/util/Version.h"

namespace kestovar {

class ContentFilterClient : public std::enable_shared_from_this<ContentFilterClient> {
public:
    enum class Availability : std::int64_t { error = 0, notInstalled = 1, cannotConnect = 2, oldVersion = 3, installed = 4 };

    enum class ClientError : std::int64_t {
        extensionNotAvailable = 0,
        noEndpoint = 1,
        cannotConnect = 2,
        otherError = 3,
        oldVersion = 4,
    };
    static std::string errorDescription(ClientError error);
    static std::string failureReason(ClientError error);

    using Failure = xpc::ServiceError;
    template <class T>
    using Result = std::variant<T, Failure>;
    template <class T>
    using Completion = std::function<void(const Result<T>&)>;
    using AvailabilityCompletion = std::function<void(Availability)>;

    static constexpr double kAvailabilityTimeout = 5.0;
    static constexpr double kCallTimeout = 30.0;

    struct Configuration {
        // The extension's service name, asked for when the first connection is made.
        std::function<std::string()> serviceName;
        // The application's own build: the lowest extension build accepted.
        std::int64_t applicationBuild = 0;
        // Where timeouts, version checks, retries and losses are handled.
        std::shared_ptr<DispatchQueue> mainQueue;
    };

    // The extension bundle's service and the main bundle's build, on the main queue.
    static Configuration applicationConfiguration();
    // The application's client, made from applicationConfiguration().
    static const std::shared_ptr<ContentFilterClient>& shared();
    // A client that starts following "FullLockdown" at once (which sends the options).
    static std::shared_ptr<ContentFilterClient> make(Configuration configuration);
    // A client that only sends what it is asked to: no options of its own, so a
    // diagnostic that connects changes nothing in the extension (options re-evaluate every flow).
    static std::shared_ptr<ContentFilterClient> makeWithoutOptions(Configuration configuration);

    // The current connection, made when none is stored.
    std::shared_ptr<xpc::ServiceConnection> connection();
    // Ends the current connection, if any; the next request makes a new one.
    void invalidateServiceConnection();

    XPCConnection::Status connectionStatus() const { return connectionStatus_.get(); }
    // The current status first, then every assignment (equal ones too).
    AnyPublisher<XPCConnection::Status> connectionStatusPublisher() const { return connectionStatus_.publisher(); }

    void syncGlobalOptions();
    void checkAvailability(bool forceUpgrade, AvailabilityCompletion completion);
    void checkAvailabilityWithRetry(bool forceUpgrade, AvailabilityCompletion completion);

    // FilterExtensionProtocol.
    void getInfo(Completion<XPCObject> completion);
    // The archived endpoint, or nullptr when the extension grants none.
    void getModelSyncConnectionEndpoint(Completion<std::shared_ptr<LLXPCListenerEndpoint>> completion);
    void requestFullModelRefresh();
    void setFilter(bool enable, Completion<bool> completion);
    void setOptions(const XPCObject& options);
    void deleteAllDomainLists();
    void updateDomainList(const DomainList& list);
    void deleteDomainList(const UUID& identifier);
    void getDNSCache(Completion<std::map<std::string, std::string>> completion);
    void getModelDump(Completion<std::string> completion);

    const Version requiredVersion{1, 0, 0};
    std::int64_t availabilityRetries() const { return availabilityRetries_; }
    std::int64_t maxAvailabilityRetries() const { return maxAvailabilityRetries_; }

private:
    explicit ContentFilterClient(Configuration configuration);
    void startObservingOptions();
    void setConnectionStatus(XPCConnection::Status status);
    void connectionLost(const std::shared_ptr<xpc::ServiceConnection>& lost, XPCConnection::Status reason);
    void invalidateIfCurrent(const std::shared_ptr<xpc::ServiceConnection>& connection);
    void setAvailabilityMonitor(Cancellable monitor);
    void clearAvailabilityMonitor();
    // Sends one call; `onReply` (null for one-way calls) or `onFailure` runs exactly once.
    void forward(std::string_view method, const XPCObject& argument, std::function<void(const XPCObject&)> onReply,
                 std::function<void(const Failure&)> onFailure);
    void checkExtensionVersion(const XPCObject& info, bool forceUpgrade, const AvailabilityCompletion& completion);
    void retryFilter(Availability result, const AvailabilityCompletion& completion);

    const Configuration configuration_;
    Logger log_{"XPCClient"};
    Published<XPCConnection::Status> connectionStatus_{XPCConnection::Status::indeterminate};

    mutable std::mutex mutex_;
    std::shared_ptr<xpc::ServiceConnection> serviceConnection_;
    Cancellable availabilityMonitor_;
    std::atomic<std::int64_t> availabilityRetries_{0};
    std::atomic<std::int64_t> maxAvailabilityRetries_{1};
    DefaultsObservation fullLockdownObservation_;
};

std::string_view availabilityText(ContentFilterClient::Availability availability);

}  // namespace kestovar
