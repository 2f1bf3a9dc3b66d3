// Service connections between real processes (the test service runs in a child)
// and within this process where a test must hold the service's side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "tests/platform/xpcconnection/TestProcess.h"
#include "tests/platform/xpcservice/TestService.h"

namespace kestovar::xpc {
namespace {

using test::ChildProcess;
using test::Recorder;
using test::RuntimeDirectory;

// The pid keeps test processes that run side by side apart, the counter keeps names within one
// process apart: process 1234 gets test.kestovar.rpc1234.0, then test.kestovar.rpc1234.1.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "test.kestovar.rpc" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// A missing key or another type gives -1, which no pid or user id compared below equals, so a
// malformed reply fails the check instead of throwing.
std::int64_t intAt(const XPCObject& dictionary, const char* key) {
    auto value = dictionary.get(key);
    return value && value->is(XPCType::int64) ? value->int64Value() : -1;
}

// How one call ended: its reply or its error, and how many times it ended.
struct Outcome {
    // CallLog fills either the reply or the error and leaves the other empty.
    std::optional<XPCObject> reply;
    std::optional<ServiceError> error;
    // Taken inside the handler itself, as only there can the queue tell whether it is the one
    // running.
    bool onConnectionQueue = false;
};

// Records the end of every call made through its proxy.
class CallLog {
public:
    // The handlers capture the shared recorder and the queue rather than `this`, so a call that
    // ends after the log is destroyed still writes into live storage.
    explicit CallLog(const std::shared_ptr<ServiceConnection>& connection)
        : queue_(connection->queue()),
          proxy_(connection->remoteObjectProxyWithErrorHandler(
              [outcomes = outcomes_, queue = queue_](const ServiceError& e) {
                  outcomes->add(Outcome{std::nullopt, e, queue->isCurrent()});
              })) {}

    void call(std::string_view method, const XPCObject& arguments = XPCObject::null()) {
        call(proxy_, method, arguments);
    }
    void call(const RemoteProxy& proxy, std::string_view method,
              const XPCObject& arguments = XPCObject::null()) {
        // Replies go to a handler made for each call, errors to the one given at construction.
        // Both add to the same recorder, so its size is the number of endings, whichever way they
        // came.
        proxy.call(method, arguments, [outcomes = outcomes_, queue = queue_](const XPCObject& reply) {
            outcomes->add(Outcome{reply, std::nullopt, queue->isCurrent()});
        });
    }
    const RemoteProxy& proxy() const { return proxy_; }
    // The end of the only call so far.
    Outcome single() {
        // Meant for a log with one call: a second call's ending would break the count below. Tests
        // that make more calls use outcomes() instead.
        EXPECT_TRUE(outcomes_->waitForCount(1));
        queue_->flush();  // a second ending would have run by now
        EXPECT_EQ(outcomes_->size(), 1u);
        // The checks above do not stop the function, so at() throws if nothing came, rather than
        // reading past the end.
        return outcomes_->values().at(0);
    }
    Recorder<Outcome>& outcomes() { return *outcomes_; }

private:
    // Declared before the proxy because members are initialized in declaration order and the
    // proxy's error handler copies both the recorder and the queue.
    std::shared_ptr<Recorder<Outcome>> outcomes_ = std::make_shared<Recorder<Outcome>>();
    std::shared_ptr<DispatchQueue> queue_;
    RemoteProxy proxy_;
};

// Empty for a call that got a reply, so comparing it with a code fails cleanly.
std::optional<ServiceError::Code> errorCode(const Outcome& o) {
    return o.error ? std::optional(o.error->code()) : std::nullopt;
}

class ServiceConnectionTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> startService(const std::string& name) {
        auto child = std::make_unique<ChildProcess>(XPC_SERVICE_TEST_PEER, std::vector<std::string>{name});
        // Waiting for this line keeps a client from connecting before the child says it is up. A
        // child that ends or stays silent gives no line and fails the check.
        EXPECT_EQ(child->waitForLine(), "ready");
        return child;
    }

    // The test service in a child process and a client connection to it.
    struct Running {
        // Members are destroyed in reverse order: the connection reference is dropped first, then
        // the child is killed and reaped.
        std::string name;
        std::unique_ptr<ChildProcess> child;
        std::shared_ptr<ServiceConnection> connection;
    };
    Running startAndConnect() {
        // The fields are filled one after the other because the service has to be up before the
        // client connects to its name.
        Running r{uniqueName(), nullptr, nullptr};
        r.child = startService(r.name);
        r.connection = connect(ServiceConnection::makeForService(r.name));
        return r;
    }

    // A client connection with the test interface and recorded handlers.
    std::shared_ptr<ServiceConnection> connect(std::shared_ptr<ServiceConnection> connection) {
        // The interface and both handlers are in place before resume(), so no event can arrive
        // ahead of them. The handlers hold the recorders by shared pointer and do not depend on
        // the fixture.
        connection->setRemoteObjectInterface(test::testClientInterface());
        connection->setInterruptionHandler([r = interruptions_] { r->add(1); });
        connection->setInvalidationHandler([r = invalidations_] { r->add(1); });
        connection->resume();
        return connection;
    }

    // Sets KESTOVAR_RUNTIME_DIR for the length of each test. A child started by startService()
    // inherits the environment, so both processes see the same directory.
    RuntimeDirectory runtime;
    // Shared by every connection that connect() sets up in a test, so a count may come from more
    // than one of them.
    std::shared_ptr<Recorder<int>> interruptions_ = std::make_shared<Recorder<int>>();
    std::shared_ptr<Recorder<int>> invalidations_ = std::make_shared<Recorder<int>>();
};

TEST_F(ServiceConnectionTest, ServiceProcessAnswersOnTheConnectionQueueAndSeesItsCaller) {
    auto [name, child, connection] = startAndConnect();

    CallLog echo(connection);
    XPCObject argument = XPCObject::dictionary();
    argument.set("n", XPCObject::uint64(42));
    echo.call("echo:", argument);
    Outcome outcome = echo.single();
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(*outcome.reply, argument);
    EXPECT_TRUE(outcome.onConnectionQueue);

    CallLog whoami(connection);
    whoami.call("whoami:");
    Outcome who = whoami.single();
    ASSERT_TRUE(who.reply);
    EXPECT_EQ(intAt(*who.reply, "server_pid"), child->pid());
    EXPECT_EQ(intAt(*who.reply, "caller_pid"), ::getpid());
    EXPECT_EQ(intAt(*who.reply, "caller_euid"), ::geteuid());
    EXPECT_EQ(connection->processIdentifier(), child->pid());
    EXPECT_TRUE(echo.proxy().conformsTo("TestServiceProtocol"));
    EXPECT_FALSE(echo.proxy().conformsTo("OtherProtocol"));
}

TEST_F(ServiceConnectionTest, OneWayCallsArriveInOrder) {
    auto [name, child, connection] = startAndConnect();
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [](const ServiceError& e) { ADD_FAILURE() << e.description(); });
    for (int i = 0; i < 200; ++i) proxy.call("note:", XPCObject::int64(i));

    // The request follows the 200 one-way calls on the same connection, so with order kept, its
    // reply already lists all of them and no separate wait is needed.
    CallLog notes(connection);
    notes.call("notes:");
    Outcome outcome = notes.single();
    ASSERT_TRUE(outcome.reply);
    // Fatal on purpose: the loop below indexes 200 entries.
    ASSERT_EQ(outcome.reply->count(), 200u);
    for (std::size_t i = 0; i < 200; ++i)
        EXPECT_EQ(outcome.reply->at(i).int64Value(), static_cast<std::int64_t>(i));
}

TEST_F(ServiceConnectionTest, EveryFailingCallEndsOnceWithItsError) {
    auto [name, child, connection] = startAndConnect();
    struct Case {
        const char* method;
        XPCObject argument;
        ServiceError::Code code;
    };
    // These calls get past the caller's own checks, which would throw std::invalid_argument at the
    // call, so each failure comes back through the error handler.
    const Case cases[] = {
        {"drop:", XPCObject::null(), ServiceError::Code::noReply},
        {"wrongType:", XPCObject::null(), ServiceError::Code::replyInvalid},
        {"missing:", XPCObject::null(), ServiceError::Code::methodNotFound},
        {"whoami:", XPCObject::int64(1), ServiceError::Code::invalidArguments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A fresh log for each case lets single() count the endings of this call alone.
        CallLog log(connection);
        log.call(c.method, c.argument);
        Outcome outcome = log.single();
        EXPECT_EQ(errorCode(outcome), c.code);
        EXPECT_TRUE(outcome.onConnectionQueue);
    }
    // None of these touches the connection.
    CallLog echo(connection);
    echo.call("echo:", XPCObject::string("still here"));
    EXPECT_EQ(echo.single().reply, XPCObject::string("still here"));
    // The sizes are unsigned, so a sum of zero means that neither handler ran.
    EXPECT_EQ(interruptions_->size() + invalidations_->size(), 0u);
}

TEST_F(ServiceConnectionTest, ServiceKilledMidCallEndsTheCallAndInterrupts) {
    auto [name, child, connection] = startAndConnect();
    // A finished round trip proves that the connection is up. Without it the kill could come
    // before the service was ever reached, which is a different error: connectionInvalid.
    CallLog warmUp(connection);
    warmUp.call("echo:");
    ASSERT_TRUE(warmUp.single().reply);

    CallLog hanging(connection);
    // Two pending calls in one log show that the loss of the service ends each of them, not just
    // the first.
    hanging.call("hang:");
    hanging.call("hang:");
    // Also reaps the child, so the process is gone when this returns and the destructor has
    // nothing left to kill.
    child->kill();
    ASSERT_TRUE(hanging.outcomes().waitForCount(2));
    // waitForCount() is satisfied by two or more; the flush lets a surplus ending run so that the
    // exact count below can catch it.
    connection->queue()->flush();
    ASSERT_EQ(hanging.outcomes().size(), 2u);
    for (const auto& o : hanging.outcomes().values())
        EXPECT_EQ(errorCode(o), ServiceError::Code::connectionInterrupted);
    ASSERT_TRUE(interruptions_->waitForCount(1));

    // A service back under the same name answers the same connection.
    auto again = startService(name);
    CallLog later(connection);
    later.call("whoami:");
    Outcome outcome = later.single();
    ASSERT_TRUE(outcome.reply);
    // The pid of the new child shows that the reply comes from the second process.
    EXPECT_EQ(intAt(*outcome.reply, "server_pid"), again->pid());
    EXPECT_EQ(invalidations_->size(), 0u);
}

TEST_F(ServiceConnectionTest, NoServiceMeansConnectionInvalid) {
    // Nothing listens under a freshly made name.
    auto connection = connect(ServiceConnection::makeForService(uniqueName()));
    CallLog log(connection);
    log.call("echo:");
    Outcome outcome = log.single();
    EXPECT_EQ(errorCode(outcome), ServiceError::Code::connectionInvalid);
    EXPECT_EQ(outcome.error->rawCode(), 4099);
    ASSERT_TRUE(invalidations_->waitForCount(1));

    // Later calls end at once; one-way calls too.
    CallLog after(connection);
    after.call("echo:");
    EXPECT_EQ(errorCode(after.single()), ServiceError::Code::connectionInvalid);
    // A one-way call has no reply handler, so its failure can show only through the proxy's error
    // handler. That handler belongs to the same log, which makes this its second outcome.
    after.proxy().call("note:", XPCObject::int64(1));
    ASSERT_TRUE(after.outcomes().waitForCount(2));
    EXPECT_EQ(errorCode(after.outcomes().values()[1]), ServiceError::Code::connectionInvalid);
    // Calls on a connection that is already invalid must not run the invalidation handler again.
    EXPECT_EQ(invalidations_->size(), 1u);
}

TEST_F(ServiceConnectionTest, InvalidatingEndsEveryPendingCallOnce) {
    auto [name, child, connection] = startAndConnect();
    CallLog log(connection);
    for (int i = 0; i < 5; ++i) log.call("hang:");
    CallLog probe(connection);
    probe.call("echo:");  // answered after the five reached the service
    ASSERT_TRUE(probe.single().reply);

    // The five calls are still unanswered here, so it is the invalidation that has to end them.
    connection->invalidate();
    ASSERT_TRUE(log.outcomes().waitForCount(5));
    ASSERT_TRUE(invalidations_->waitForCount(1));
    // Lets any sixth ending run before the exact count is checked.
    connection->queue()->flush();
    EXPECT_EQ(log.outcomes().size(), 5u);
    for (const auto& o : log.outcomes().values())
        EXPECT_EQ(errorCode(o), ServiceError::Code::connectionInvalid);
    EXPECT_EQ(invalidations_->size(), 1u);
    // Closing from this side is reported as an invalidation alone, not as an interruption as well.
    EXPECT_EQ(interruptions_->size(), 0u);
}

TEST_F(ServiceConnectionTest, EndpointFromTheServiceLeadsToItsAnonymousListener) {
    auto [name, child, connection] = startAndConnect();
    CallLog log(connection);
    log.call("endpoint:");
    Outcome outcome = log.single();
    ASSERT_TRUE(outcome.reply);
    auto endpoint = outcome.reply->get("endpoint");
    ASSERT_TRUE(endpoint && endpoint->is(XPCType::endpoint));

    // A second connection beside the named one. It goes through connect() too, so both feed the
    // same recorders.
    auto side = connect(ServiceConnection::makeFromEndpoint(*endpoint));
    EXPECT_EQ(side->processIdentifier(), child->pid());
    CallLog whoami(side);
    whoami.call("whoami:");
    Outcome who = whoami.single();
    ASSERT_TRUE(who.reply);
    EXPECT_EQ(intAt(*who.reply, "server_pid"), child->pid());
    EXPECT_EQ(intAt(*who.reply, "caller_pid"), ::getpid());

    // The anonymous side's peer is gone for good when the service dies: invalid, not interrupted.
    child->kill();
    // The count has to come from `side`: the named connection is interrupted, not invalidated,
    // when its service dies, as ServiceKilledMidCallEndsTheCallAndInterrupts checks.
    ASSERT_TRUE(invalidations_->waitForCount(1));
}

TEST_F(ServiceConnectionTest, CallersMistakesThrowAtTheCall) {
    // No service runs under this name, so the exceptions below cannot stem from a service's
    // answer; they come from checking the call against the client's interface.
    auto connection = connect(ServiceConnection::makeForService(uniqueName()));
    auto proxy = connection->remoteObjectProxyWithErrorHandler([](const ServiceError&) {});
    auto ignore = [](const XPCObject&) {};
    EXPECT_THROW(proxy.call("undeclared:", XPCObject::null(), ignore), std::invalid_argument);
    EXPECT_THROW(proxy.call("note:", XPCObject::string("not an int")), std::invalid_argument);
    EXPECT_THROW(proxy.call("echo:"), std::invalid_argument);                               // it replies
    EXPECT_THROW(proxy.call("note:", XPCObject::int64(1), ignore), std::invalid_argument);  // it does not
}

// The service's side in this process, so that a test can hold a call open and
// answer it when it likes.
class InProcessServiceTest : public ServiceConnectionTest {
protected:
    // The delegate is set before resume(), so the first client to arrive already finds it.
    void SetUp() override {
        delegate = std::make_shared<test::TestServiceDelegate>();
        listener = ServiceListener::makeForService(name);
        listener->setDelegate(delegate);
        listener->resume();
    }
    void TearDown() override { listener->invalidate(); }

    // The runtime directory belongs to the base class, so it exists before this member and the
    // listener do, and is removed after them.
    const std::string name = uniqueName();
    std::shared_ptr<test::TestServiceDelegate> delegate;
    std::shared_ptr<ServiceListener> listener;
};

TEST_F(InProcessServiceTest, TimeoutEndsTheCallAndALateReplyIsDropped) {
    // Time now moves only by advance(), so the timeout is tested without waiting for it.
    ScopedManualClock clock;
    auto connection = connect(ServiceConnection::makeForService(name));
    CallLog log(connection);
    // The proxy with the timeout is derived from the log's own, so its errors still land in this
    // log.
    log.call(log.proxy().withTimeout(5), "hang:");
    // Wait until the service holds the call.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(delegate->held->mutex);
        return delegate->held->replies.size() == 1;
    }));

    // 4.9 seconds is just short of the limit of 5; the further 0.2 makes 5.1 and passes it.
    clock->advance(4.9);
    // Runs whatever the advance may have queued, so that zero outcomes means no timeout rather
    // than one still on its way.
    connection->queue()->flush();
    EXPECT_EQ(log.outcomes().size(), 0u);
    clock->advance(0.2);
    Outcome outcome = log.single();
    EXPECT_EQ(errorCode(outcome), ServiceError::Code::timedOut);

    // The service answers after all: the call has ended, nothing more reaches the caller.
    {
        std::lock_guard lock(delegate->held->mutex);
        delegate->held->replies[0](XPCObject::string("too late"));
    }
    CallLog probe(connection);
    probe.call("echo:");  // its reply comes after the late one
    ASSERT_TRUE(probe.single().reply);
    EXPECT_EQ(log.outcomes().size(), 1u);
    EXPECT_EQ(invalidations_->size(), 0u);
}

TEST_F(InProcessServiceTest, CallBeyondTheWireLimitsEndsAsAnErrorAndTheConnectionCarriesOn) {
    // The client lets "note:" take any argument, so that a large one reaches the transport.
    auto methods = test::testClientInterface().methods();
    for (auto& m : methods)
        if (m.name == "note:") m.argumentTypes.clear();
    // Set up by hand because connect() would install the unchanged test interface, whose argument
    // check rejects a wrong type for "note:" before anything is sent.
    auto connection = ServiceConnection::makeForService(name);
    connection->setRemoteObjectInterface(Interface("TestServiceProtocol", methods));
    connection->setInvalidationHandler([r = invalidations_] { r->add(1); });
    connection->resume();
    // 17 << 20 is 17,825,792 bytes, large enough for both calls below to end with messageTooLarge.
    const XPCObject large = XPCObject::data(std::vector<std::uint8_t>(17u << 20, 1));

    struct Case {
        const char* method;
        bool hasReply;
    };
    for (const Case& c : {Case{"note:", false}, Case{"echo:", true}}) {
        SCOPED_TRACE(c.method);
        CallLog log(connection);
        if (c.hasReply) {
            EXPECT_NO_THROW(log.call(c.method, large));
        } else {
            // Goes straight to the proxy because CallLog::call() attaches a reply handler, and a
            // method without a reply throws when given one.
            EXPECT_NO_THROW(log.proxy().call(c.method, large));
        }
        // The size error is reported to the error handler, not thrown, for the one-way call as
        // well.
        EXPECT_EQ(errorCode(log.single()), ServiceError::Code::messageTooLarge);
    }
    CallLog after(connection);
    // A small call on the same connection shows that the oversized ones were refused without
    // closing it.
    after.call("echo:", XPCObject::int64(3));
    ASSERT_TRUE(after.single().reply);
    EXPECT_EQ(invalidations_->size(), 0u);
}

TEST_F(InProcessServiceTest, ConnectionTimeoutAppliesToEveryProxy) {
    ScopedManualClock clock;
    auto connection = ServiceConnection::makeForService(name);
    // Set on the connection, so the plain proxy inside the log picks it up without withTimeout().
    connection->setReplyTimeout(2.0);
    connect(connection);
    CallLog log(connection);
    log.call("hang:");
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(delegate->held->mutex);
        return delegate->held->replies.size() == 1;
    }));
    // Exactly the limit: a call ends once its full timeout has passed, not only after more than
    // that.
    clock->advance(2.0);
    EXPECT_EQ(errorCode(log.single()), ServiceError::Code::timedOut);
}

class RefusingDelegate : public ServiceListenerDelegate {
public:
    bool shouldAcceptNewConnection(ServiceListener&,
                                   const std::shared_ptr<ServiceConnection>& connection) override {
        // Recorded before the refusal, so the test can see that the caller's pid is known at the
        // time of the decision.
        seen.add(connection->processIdentifier());
        return false;
    }
    Recorder<pid_t> seen;
};

TEST_F(InProcessServiceTest, RefusedConnectionIsInvalidForTheCaller) {
    auto refusing = std::make_shared<RefusingDelegate>();
    // A second listener under its own name, beside the accepting one from SetUp(). TearDown() does
    // not know of it, so the test invalidates it itself.
    auto strict = ServiceListener::makeForService(uniqueName());
    strict->setDelegate(refusing);
    strict->resume();
    auto connection = connect(ServiceConnection::makeForService(strict->serviceName()));
    CallLog log(connection);
    log.call("echo:");
    // To the caller a refusal looks the same as a service that does not exist.
    EXPECT_EQ(errorCode(log.single()), ServiceError::Code::connectionInvalid);
    ASSERT_TRUE(refusing->seen.waitForCount(1));
    EXPECT_EQ(refusing->seen.values()[0], ::getpid());
    ASSERT_TRUE(invalidations_->waitForCount(1));
    strict->invalidate();
}

TEST_F(InProcessServiceTest, ServiceSideLearnsItsCallerLeftAndLetsGoOfItsObject) {
    auto connection = connect(ServiceConnection::makeForService(name));
    CallLog log(connection);
    // Once the reply is here the delegate must have accepted the connection, so `accepted` can be
    // read without waiting.
    log.call("echo:");
    ASSERT_TRUE(log.single().reply);

    std::shared_ptr<ServiceConnection> serviceSide;
    {
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->accepted.size(), 1u);
        serviceSide = delegate->accepted[0];
        // Drops the delegate's reference. Were it kept, the weak pointer at the end could never
        // expire.
        delegate->accepted.clear();
    }
    EXPECT_EQ(serviceSide->processIdentifier(), ::getpid());
    EXPECT_EQ(serviceSide->effectiveUserIdentifier(), ::geteuid());
    EXPECT_EQ(serviceSide->serviceName(), name);
    Recorder<int> serviceInvalidated;
    // The sink owns the recorder's storage jointly, so the handler may run even after the local
    // recorder is gone. It is set before the client leaves, so the event is not missed.
    serviceSide->setInvalidationHandler([sink = serviceInvalidated.sink()] { sink(1); });

    connection->invalidate();
    ASSERT_TRUE(serviceInvalidated.waitForCount(1));
    std::weak_ptr<ServiceConnection> watch = serviceSide;
    // Lets work already queued finish, along with any references it holds, before the test gives
    // up its own.
    serviceSide->queue()->flush();
    serviceSide.reset();
    // The transport's thread that delivered the invalidation may still be unwinding its own
    // reference for a moment; a leak would keep it for good.
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }));  // the self-reference and the exported object are gone
}

// Calls in both directions on one connection: the service calls back the client's
// exported object from inside one of its own methods.
TEST_F(InProcessServiceTest, ServiceCallsBackTheCallersExportedObject) {
    // Each side exports one interface and calls the other's: the client offers "double:" and the
    // service offers "relay:", both taking and returning an int64.
    const Interface callback("CallbackProtocol",
                             {Method::withReply("double:", {XPCType::int64}, {XPCType::int64})});
    const Interface service("RelayProtocol",
                            {Method::withReply("relay:", {XPCType::int64}, {XPCType::int64})});

    class RelayDelegate : public ServiceListenerDelegate {
      public:
        RelayDelegate(Interface service, Interface callback)
            : service_(std::move(service)), callback_(std::move(callback)) {}
        bool shouldAcceptNewConnection(ServiceListener&,
                                       const std::shared_ptr<ServiceConnection>& c) override {
            auto object = std::make_shared<ExportedObject>();
            // The reply object is copied into both handlers below, so the method can return at
            // once and the call is answered later, when the client's result arrives.
            object->implement("relay:", [](const XPCObject& n, Reply reply) {
                // The connection whose call is being served, which is the way back to the client.
                // It is asked for here, while the method runs, not in the later handlers.
                auto caller = ServiceConnection::current();
                // If the call back fails, its error is passed on, so the original "relay:" call
                // ends with an error instead of staying open.
                auto proxy = caller->remoteObjectProxyWithErrorHandler(
                    [reply](const ServiceError& e) { reply.fail(e); });
                proxy.call("double:", n, [reply](const XPCObject& doubled) { reply(doubled); });
            });
            // Both directions are set up before resume(), since the client's first call may arrive
            // as soon as the connection runs.
            c->setExportedInterface(service_);
            c->setExportedObject(object);
            c->setRemoteObjectInterface(callback_);
            c->resume();
            return true;
        }

      private:
        Interface service_, callback_;
    };
    auto relay = std::make_shared<RelayDelegate>(service, callback);
    auto relayListener = ServiceListener::makeForService(uniqueName());
    relayListener->setDelegate(relay);
    relayListener->resume();

    // Not made through connect(), which would set the test service's interface and export nothing;
    // this client needs an exported object for the call back.
    auto connection = ServiceConnection::makeForService(relayListener->serviceName());
    auto object = std::make_shared<ExportedObject>();
    object->implement("double:",
                      [](const XPCObject& n, Reply reply) { reply(XPCObject::int64(2 * n.int64Value())); });
    connection->setExportedInterface(callback);
    connection->setExportedObject(object);
    connection->setRemoteObjectInterface(service);
    connection->resume();

    CallLog log(connection);
    log.call("relay:", XPCObject::int64(21));
    // 21 goes to the relay, comes back to this client's "double:" as 21, returns as 42 and is
    // handed on unchanged as the reply to the first call.
    EXPECT_EQ(log.single().reply, XPCObject::int64(42));
    relayListener->invalidate();
}

}  // namespace
}  // namespace kestovar::xpc
