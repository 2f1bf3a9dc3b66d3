/*
 * Each test talks through a real daemon: the Connection under test on one side, a FakeService on
 * its own thread on the other. Calls, signals and property changes cross the bus, and handlers
 * report back through atomics or vectors under a mutex. Since delivery is asynchronous, tests poll
 * with eventually() for what must happen, and use an Echo2 round trip as a barrier for what must
 * not. Tests that stop a connection also compare thread counts.
 */
#include "platform/dbus/Connection.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dbus/BusTestSupport.h"
#include "tests/platform/dispatch/ProcessThreads.h"

namespace kestovar::dbus {
namespace {

using testing::eventually;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::ServiceThread;

constexpr const char* kService = "local.test.Service";
constexpr const char* kObject = "/local/test/Object";
constexpr const char* kInterface = "local.test.Interface";

// A small service: Echo answers with its arguments, Hold never answers, and the
// object has a text property "Name" and a counter "Count" that announce changes.
class FakeService {
public:
    // Without a connection ok_ stays false, which the fixture turns into a failed set-up.
    explicit FakeService(const PrivateBus& bus) : thread_(bus) {
        if (!thread_.connected()) return;
        thread_.run([this](sd_bus* bus) {
            sd_bus_slot* slot = nullptr;
            // The object is added before the name is requested, so whoever finds the name on the
            // bus also finds the object behind it.
            ok_ = sd_bus_add_object_vtable(bus, &slot, kObject, kInterface, vtable(), this) >= 0;
            thread_.keep(slot);
            ok_ = ok_ && sd_bus_request_name(bus, kService, 0) >= 0;
        });
    }
    // The held messages are released on the thread that uses their bus. This also works after the
    // daemon was killed, because run() then does the work itself.
    ~FakeService() {
        thread_.run([this](sd_bus*) {
            for (auto* m : held_) sd_bus_message_unref(m);
            held_.clear();
        });
    }
    bool ok() const { return ok_; }
    ServiceThread& thread() { return thread_; }

    // The count is stored before the announcement because sd-bus calls getCount to put the new
    // value into the signal. Doing both in one task keeps a reader from seeing the one without the
    // other.
    void setCount(std::uint32_t count) {
        thread_.run([&](sd_bus* bus) {
            count_ = count;
            sd_bus_emit_properties_changed(bus, kObject, kInterface, "Count", nullptr);
        });
    }
    void emit(const char* member) {
        thread_.run([&](sd_bus* bus) { sd_bus_emit_signal(bus, kObject, kInterface, member, "s", "hello"); });
    }
    // Counted on the service's thread, where hold() fills the list. Tests wait on this to know
    // that a Hold call has arrived and is really pending.
    std::size_t heldCount() {
        std::size_t n = 0;
        thread_.run([&](sd_bus*) { n = held_.size(); });
        return n;
    }

private:
    // Copying the whole message body lets one handler serve any signature. Returning 1 tells
    // sd-bus that the call is dealt with; a negative result makes it answer with an error.
    static int echo(sd_bus_message* m, void*, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_copy(reply, m, true);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }
    // The extra reference keeps the message beyond this callback, and returning 1 without a reply
    // leaves the caller waiting.
    static int hold(sd_bus_message* m, void* userdata, sd_bus_error*) {
        static_cast<FakeService*>(userdata)->held_.push_back(sd_bus_message_ref(m));
        return 1;
    }
    static int getName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", "fake");
    }
    static int getCount(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "u", static_cast<FakeService*>(userdata)->count_);
    }
    // The table is static because sd-bus keeps using it for as long as the slot lives. The zero
    // offsets mean that handlers get the registered userdata, the FakeService, unchanged.
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Echo2", "su", "su", &FakeService::echo, 0),
            SD_BUS_METHOD("EchoAll", "bynqiuxtdsogayas(su)a{sv}", "bynqiuxtdsogayas(su)a{sv}", &FakeService::echo, 0),
            SD_BUS_METHOD("Hold", "", "", &FakeService::hold, 0),
            SD_BUS_PROPERTY("Name", "s", &FakeService::getName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Count", "u", &FakeService::getCount, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_SIGNAL("Ping", "s", 0),
            SD_BUS_SIGNAL("Other", "s", 0),
            SD_BUS_VTABLE_END};
        return table;
    }

    ServiceThread thread_;
    bool ok_ = false;
    std::uint32_t count_ = 1;
    std::vector<sd_bus_message*> held_;
};

// The bus is declared first and so destroyed last: the service and the connection shut down while
// the daemon still runs, unless a test killed it.
struct Fixture : ::testing::Test {
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
        std::string error;
        connection = Connection::open(bus.address(), &error);
        ASSERT_NE(connection, nullptr) << error;
        service = std::make_unique<FakeService>(bus);
        ASSERT_TRUE(service->ok());
    }
    MethodCall callOf(const char* member, std::vector<Value> arguments = {}) const {
        return MethodCall{kService, kObject, kInterface, member, std::move(arguments)};
    }

    PrivateBus bus;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<FakeService> service;
};

using DbusConnection = Fixture;

TEST_F(DbusConnection, EveryKindOfValueSurvivesTheBus) {
    // One value for each of the 16 types in EchoAll's signature, in its order. The numbers need
    // their width: 4000000000 does not fit a signed 32-bit integer, and 1 << 63 does not fit a
    // signed 64-bit one. The bytes contain a zero, which would cut short anything handled as a C
    // string.
    const std::vector<Value> arguments = {
        Value::boolean(true), Value::byte(200), Value::int16(-300), Value::uint16(60000), Value::int32(-70000),
        Value::uint32(4000000000u), Value::int64(-(1LL << 40)), Value::uint64(1ULL << 63), Value::number(-2.25),
        Value::string("näme 'quoted' %s"), Value::objectPath("/a/b"), Value::signatureText("a{sv}"),
        Value::bytes({0x02, 0x00, 0xff}), Value::list({Value::string("x"), Value::string("y")}, "s"),
        Value::structure({Value::string("s"), Value::uint32(9)}),
        Value::dict({{"nested", Value::dict({{"list", Value::list({Value::int32(1), Value::string("two")})}})},
                     {"flag", Value::boolean(false)}}),
    };
    Reply reply = connection->call(callOf("EchoAll", arguments));
    ASSERT_TRUE(reply.ok()) << reply.error->name << ": " << reply.error->message;
    // Checked before the loop, which indexes both lists by the same position.
    ASSERT_EQ(reply.arguments.size(), arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(reply.arguments[i], arguments[i]) << i << ": " << reply.arguments[i].describe();
}

TEST_F(DbusConnection, ErrorsComeBackNamed) {
    struct Case {
        MethodCall call;
        std::string error;
    };
    // The refusals come from different places: the service answers for an unknown method, while
    // the daemon itself answers for a name that nobody owns.
    const std::vector<Case> cases = {
        {callOf("NoSuchMethod"), "org.freedesktop.DBus.Error.UnknownMethod"},
        {MethodCall{"local.test.Absent", kObject, kInterface, "Echo2", {}}, "org.freedesktop.DBus.Error.ServiceUnknown"},
        // The service checks the signature: a wrong argument type is refused there.
        {callOf("Echo2", {Value::uint32(1), Value::string("x")}), "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto& c : cases) {
        Reply reply = connection->call(c.call);
        ASSERT_FALSE(reply.ok()) << c.call.member;
        EXPECT_EQ(reply.error->name, c.error) << c.call.member;
    }
    // A list element of another type than its list's cannot even be written.
    Reply bad = connection->call(callOf("Echo2", {Value::list({Value::uint32(1)}, "s")}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error->name, "org.freedesktop.DBus.Error.InvalidArgs");
}

// Hold gets no answer, so only the 100 ms limit can end this call.
TEST_F(DbusConnection, AWaitedCallGivesUpAfterItsTimeout) {
    Reply reply = connection->call(callOf("Hold"), std::chrono::milliseconds(100));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->name, "org.freedesktop.DBus.Error.NoReply");
}

TEST_F(DbusConnection, AsyncRepliesArriveOnTheGivenQueueOrTheBusThread) {
    auto queue = DispatchQueue::make("local.test.DbusReplies");
    std::atomic<int> onQueue{0}, onBusThread{0};
    std::atomic<int> answered{0};
    connection->callAsync(callOf("Echo2", {Value::string("a"), Value::uint32(1)}), [&](const Reply& reply) {
        if (reply.ok() && queue->isCurrent()) ++onQueue;
        // Counted last, so once answered is 2 both other counters have their final value and need
        // no further waiting.
        ++answered;
    }, queue);
    connection->callAsync(callOf("Echo2", {Value::string("b"), Value::uint32(2)}), [&](const Reply& reply) {
        if (reply.ok() && connection->isBusThread()) ++onBusThread;
        ++answered;
    });
    ASSERT_TRUE(eventually([&] { return answered == 2; }));
    EXPECT_EQ(onQueue, 1);
    EXPECT_EQ(onBusThread, 1);
}

TEST_F(DbusConnection, ReadsPropertiesOneOrAll) {
    auto name = connection->getProperty(kService, kObject, kInterface, "Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, Value::string("fake"));
    auto all = connection->getAllProperties(kService, kObject, kInterface);
    ASSERT_TRUE(all);
    ASSERT_NE(all->find("Count"), nullptr);
    EXPECT_EQ(all->find("Count")->toUInt64(), 1u);
    // The name of the error is left to the service; the test only asks that a failed read gives
    // one.
    Error error;
    EXPECT_FALSE(connection->getProperty(kService, kObject, kInterface, "Missing", &error));
    EXPECT_FALSE(error.name.empty());
}

TEST_F(DbusConnection, SignalsMatchTheirSenderPathInterfaceAndMember) {
    std::mutex mutex;
    std::vector<Signal> heard;
    // The sender is part of the rule, so the path, interface and member alone are not enough for a
    // signal to be taken.
    auto subscription = connection->subscribe(MatchRule{kService, kObject, kInterface, "Ping", std::nullopt},
                                              [&](const Signal& signal) {
                                                  std::lock_guard lock(mutex);
                                                  heard.push_back(signal);
                                              });
    ASSERT_TRUE(connection->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());  // match installed

    // Someone else's look-alike and the service's other signal are not taken.
    sd_bus* impostor = bus.connect();
    ASSERT_NE(impostor, nullptr);
    // This signal differs from the real one in its sender and its argument. Should it slip
    // through, the count of one or the comparison with "hello" below fails.
    ASSERT_GE(sd_bus_emit_signal(impostor, kObject, kInterface, "Ping", "s", "fake"), 0);
    sd_bus_flush(impostor);
    service->emit("Other");
    service->emit("Ping");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !heard.empty();
    }));
    // A round trip through the service after its signals: nothing else is on its way.
    ASSERT_TRUE(connection->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].member, "Ping");
        EXPECT_EQ(heard[0].path, kObject);
        ASSERT_EQ(heard[0].arguments.size(), 1u);
        EXPECT_EQ(heard[0].arguments[0], Value::string("hello"));
    }
    subscription.cancel();
    EXPECT_FALSE(subscription.active());
    // The service sends this Ping before it answers the next call, and the bus keeps the order of
    // one sender's messages. Once the reply is here, a Ping still subscribed to would have been
    // delivered too.
    service->emit("Ping");
    ASSERT_TRUE(connection->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard.size(), 1u);
    }
    sd_bus_flush_close_unref(impostor);
}

TEST_F(DbusConnection, PropertiesChangedArrivesOnTheQueueWithTheNewValue) {
    auto queue = DispatchQueue::make("local.test.DbusSignals");
    std::mutex mutex;
    std::vector<PropertiesChange> changes;
    bool onQueue = true;
    auto subscription = connection->subscribePropertiesChanged(kService, kObject, kInterface,
                                                               [&](const PropertiesChange& change) {
                                                                   std::lock_guard lock(mutex);
                                                                   // Accumulated over all calls, so a single delivery
                                                                   // off the queue fails the test.
                                                                   onQueue = onQueue && queue->isCurrent();
                                                                   changes.push_back(change);
                                                               },
                                                               queue);
    // Another interface's change at the same path goes to that interface's subscriber only.
    std::atomic<int> others{0};
    auto other = connection->subscribePropertiesChanged(kService, kObject, "local.test.Else",
                                                        [&](const PropertiesChange&) { ++others; });
    ASSERT_TRUE(connection->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());
    // Written by hand because the service has no such interface to announce. The two zeros are the
    // lengths of an empty dictionary and an empty array, and sending from the service's own
    // connection makes the sender match.
    service->thread().run([](sd_bus* bus) {
        sd_bus_emit_signal(bus, kObject, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                           "local.test.Else", 0, 0);
    });
    service->setCount(5);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !changes.empty() && others == 1;
    }));
    // Comes before the lock below, since handlers on this queue take the same mutex. A second,
    // unwanted change that was already queued thus gets its chance to show up in the count.
    queue->flush();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].interface, kInterface);
    ASSERT_NE(changes[0].changed.find("Count"), nullptr);
    EXPECT_EQ(changes[0].changed.find("Count")->toUInt64(), 5u);
}

TEST_F(DbusConnection, AHandlerOnTheBusThreadMayCallAndStop) {
    // Taken while the fixture's own threads run, so they are in both counts and only what the
    // second connection starts makes a difference.
    const long before = testing::processThreadCount();
    auto conn = Connection::open(bus.address());
    ASSERT_NE(conn, nullptr);
    std::atomic<bool> answered{false};
    auto subscription = conn->subscribe(MatchRule{kService, kObject, kInterface, "Ping", std::nullopt},
                                        [&](const Signal&) {
                                            // A waited call from the bus thread is made there.
                                            auto name = conn->getProperty(kService, kObject, kInterface, "Name");
                                            // Stored before stop() is called, so the result is
                                            // there when the test sees the connection closed.
                                            answered = name && *name == Value::string("fake");
                                            conn->stop();  // only asks the thread to end
                                        });
    ASSERT_TRUE(conn->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());
    service->emit("Ping");
    ASSERT_TRUE(eventually([&] { return !conn->isOpen(); }));
    EXPECT_TRUE(answered);
    // Released elsewhere, the connection waits for its thread to end.
    subscription.cancel();
    conn.reset();
    EXPECT_EQ(testing::processThreadCount(), before);
}

TEST_F(DbusConnection, StoppingAnswersWaitingCallsAndLeavesNoThread) {
    // The fixture's connection goes first, so that its thread is in neither count.
    connection.reset();
    const long before = testing::processThreadCount();
    std::string error;
    auto conn = Connection::open(bus.address(), &error);
    ASSERT_NE(conn, nullptr) << error;
    EXPECT_FALSE(conn->uniqueName().empty());
    std::atomic<bool> answered{false};
    std::string errorName;
    conn->callAsync(callOf("Hold"), [&](const Reply& reply) {
        // errorName is a plain string; writing it before the atomic flag makes it readable for
        // whoever has seen the flag set.
        errorName = reply.error ? reply.error->name : "";
        answered = true;
    });
    // Waiting for the service to hold the call makes sure that stop() finds it unanswered on the
    // bus, not still waiting to be sent.
    ASSERT_TRUE(eventually([&] { return service->heldCount() == 1; }));
    conn->stop();
    // Checked without waiting: stop() from another thread has to answer pending calls before it
    // returns.
    EXPECT_TRUE(answered);
    EXPECT_EQ(errorName, "org.freedesktop.DBus.Error.Disconnected");
    EXPECT_FALSE(conn->isOpen());
    // After the stop, calls fail at once and subscriptions are refused.
    Reply late = conn->call(callOf("Echo2", {Value::string(""), Value::uint32(0)}));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error->name, "org.freedesktop.DBus.Error.Disconnected");
    EXPECT_FALSE(conn->subscribe(MatchRule{}, [](const Signal&) {}).accepted());
    EXPECT_EQ(conn->uniqueName(), "");
    conn.reset();
    EXPECT_EQ(testing::processThreadCount(), before);
}

TEST_F(DbusConnection, ABusThatGoesAwayClosesTheConnection) {
    std::atomic<bool> answered{false};
    // No reply can come for Hold, so the handler runs only because the connection is lost, and it
    // must be given a failed reply.
    connection->callAsync(callOf("Hold"), [&](const Reply& reply) { answered = !reply.ok(); });
    ASSERT_TRUE(eventually([&] { return service->heldCount() == 1; }));
    bus.kill();
    ASSERT_TRUE(eventually([&] { return !connection->isOpen(); }));
    // Checked without waiting too: pending calls have to be answered by the time isOpen() turns
    // false.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(connection->call(callOf("Echo2", {Value::string(""), Value::uint32(0)})).ok());
}

// Needs no fake service, because the daemon itself answers GetId. The second half points the
// variable at a socket that does not exist, where opening has to give null and an error text.
TEST(DbusSystemBus, HonoursTheSystemBusAddressVariable) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
    {
        // Lives in its own block, so the variable is put back and the connection released before
        // the second address is set.
        ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
        auto connection = Connection::system();
        ASSERT_NE(connection, nullptr);
        Reply reply = connection->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}});
        ASSERT_TRUE(reply.ok());
    }
    ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestovar-test-bus");
    std::string error;
    EXPECT_EQ(Connection::system(&error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kestovar::dbus
