#pragma once
// A client connection to a D-Bus bus, processed on a thread of its own. Method
// calls (waiting with a timeout, or with a handler), properties, and signal
// subscriptions whose handlers run on a given dispatch queue or, without one,
// on the bus thread. Every object of the connection may be used from any
// thread; only the bus thread touches the bus itself.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/MatchRule.h"
#include "platform/dbus/Value.h"

namespace kestovar {
class DispatchQueue;
}

namespace kestovar::dbus {

struct Error {
    std::string name;  // "org.freedesktop.DBus.Error.ServiceUnknown", ...
    std::string message;
};

struct MethodCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::vector<Value> arguments;
};

struct Reply {
    std::vector<Value> arguments;
    std::optional<Error> error;
    bool ok() const { return !error; }
};

struct Signal {
    std::string sender;  // the unique name of the sending connection
    std::string path;
    std::string interface;
    std::string member;
    std::vector<Value> arguments;
};

struct PropertiesChange {
    std::string sender;
    std::string path;
    std::string interface;
    Value changed;  // a dictionary: property name -> new value
    std::vector<std::string> invalidated;
};

class Connection;
struct ConnectionCore;
struct SubscriptionState;

// Keeps a signal subscription alive; cancelled when destroyed. Once cancel()
// has returned the handler is not called again (a call already running on
// another thread finishes first).
class Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<ConnectionCore> core, std::shared_ptr<SubscriptionState> state);
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel();
    bool active() const;
    // False when the bus refused the match (known once the bus has answered).
    bool accepted() const;

private:
    std::weak_ptr<ConnectionCore> core_;
    std::shared_ptr<SubscriptionState> state_;
};

class Connection {
public:
    using ReplyHandler = std::function<void(const Reply&)>;
    using SignalHandler = std::function<void(const Signal&)>;
    using PropertiesHandler = std::function<void(const PropertiesChange&)>;
    static constexpr std::chrono::milliseconds kDefaultTimeout{25000};

    // The system bus; DBUS_SYSTEM_BUS_ADDRESS is honoured. Absent (with the
    // reason in *error) when the bus cannot be reached.
    static std::shared_ptr<Connection> system(std::string* error = nullptr);
    // The bus at a D-Bus address ("unix:path=/run/...").
    static std::shared_ptr<Connection> open(const std::string& address, std::string* error = nullptr);

    // Stops the bus thread (see stop()).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Ends the bus thread and closes the connection: calls still waiting fail
    // with "org.freedesktop.DBus.Error.Disconnected", later ones at once, and
    // no handler runs afterwards. From the bus thread itself (inside a handler)
    // it only asks the thread to end; the thread ends when the handler returns,
    // and a later stop() or the destructor on another thread waits for that.
    void stop();
    // False after stop() or once the bus dropped the connection.
    bool isOpen() const;
    // True on the bus thread (inside a handler delivered there).
    bool isBusThread() const;
    // This connection's unique name (":1.42"); empty when closed.
    std::string uniqueName() const;

    // Sends the call and waits for the reply at most `timeout`. On the bus
    // thread it is made there directly (other handlers wait meanwhile).
    Reply call(const MethodCall& call, std::chrono::milliseconds timeout = kDefaultTimeout) const;
    // Sends the call; `handler` gets the reply (or the error) on `queue`, or on
    // the bus thread without one. Every call gets exactly one answer.
    void callAsync(const MethodCall& call, ReplyHandler handler, std::shared_ptr<DispatchQueue> queue = nullptr,
                   std::chrono::milliseconds timeout = kDefaultTimeout) const;

    // org.freedesktop.DBus.Properties Get and GetAll.
    std::optional<Value> getProperty(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& name, Error* error = nullptr,
                                     std::chrono::milliseconds timeout = kDefaultTimeout) const;
    // A dictionary of every property of the interface.
    std::optional<Value> getAllProperties(const std::string& destination, const std::string& path,
                                          const std::string& interface, Error* error = nullptr,
                                          std::chrono::milliseconds timeout = kDefaultTimeout) const;

    // Signals matching `rule`. The match is sent to the bus before anything
    // asked of this connection afterwards, so a call made after subscribe()
    // returns sees every matching signal sent after the bus handled it.
    Subscription subscribe(const MatchRule& rule, SignalHandler handler,
                           std::shared_ptr<DispatchQueue> queue = nullptr) const;
    // PropertiesChanged of `interface` (any, when absent) at `path` from `sender`.
    Subscription subscribePropertiesChanged(std::optional<std::string> sender, std::optional<std::string> path,
                                            std::optional<std::string> interface, PropertiesHandler handler,
                                            std::shared_ptr<DispatchQueue> queue = nullptr) const;

private:
    explicit Connection(std::shared_ptr<ConnectionCore> core);
    std::shared_ptr<ConnectionCore> core_;
};

}  // namespace kestovar::dbus
