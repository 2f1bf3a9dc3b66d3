// Connections and listeners on real sockets: in this process, and with the
// peer program in another process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/log/Log.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/SocketIO.h"
#include "tests/platform/xpcconnection/RawPeer.h"
#include "tests/platform/xpcconnection/TransportTestSupport.h"

namespace kestovar::xpc {
namespace {

using test::ChildProcess;
using test::InProcessService;
using test::intAt;
using test::message;
using test::RawPeer;
using test::rawFrame;
using test::Recorder;
using test::RuntimeDirectory;

// Connections still fail, and log, while the process exits: a handler registered before the shared errors
// were first made runs after the statics are destroyed, as an I/O thread would.
void failConnectionsAtExit() {
    // Reads both shared errors, one through its description and one through its object, so that
    // storage already destroyed shows up as a wrong text or a crash.
    Error lost = Error::connectionInvalid();
    bool sound = lost.description() == "Connection invalid" &&
                 Error::connectionInterrupted().object().description().find("Connection interrupted") != std::string::npos;
    // The exit status 0 has been chosen by the time this runs, and a failed expectation could not
    // change it. _Exit ends the process at once with 3, which the parent's check for status 0
    // rejects.
    if (!sound) std::_Exit(3);
}

// Handlers given to atexit and the destructors of statics run in reverse order of registration and
// construction. The handler is registered first and the errors are made after it, so a shared
// error kept in an ordinary static would already be destroyed when the handler reads it. The order
// of the statements in the child is therefore the point of the test.
TEST(ConnectionTest, SharedErrorsOutliveTheStaticsAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing has made them yet
    EXPECT_EXIT(
        {
            std::atexit(failConnectionsAtExit);
            EXPECT_EQ(Error::connectionInvalid().kind(), Error::Kind::connectionInvalid);
            EXPECT_EQ(Error::connectionInterrupted().kind(), Error::Kind::connectionInterrupted);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Searches the whole history, not just the last event, so a waitUntil predicate built on it stays
// true when more events follow the error.
bool hasError(const std::vector<Event>& events, const Error& error) {
    for (const auto& e : events)
        if (e.is(error)) return true;
    return false;
}

// Fixture for the tests that need a runtime directory. Services run either in this process,
// through InProcessService, or in a child started by startPeerService; both are reached by a
// service name that serviceSocketPath turns into a file under that directory.
class TransportTest : public ::testing::Test {
protected:
    // A service in a child process; returns once it listens.
    std::unique_ptr<ChildProcess> startPeerService(const std::string& name) {
        auto child = std::make_unique<ChildProcess>(XPC_TEST_PEER, std::vector<std::string>{"serve", name});
        // Waiting for the line keeps a test from connecting before the child listens, which would
        // make the connection invalid. It is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(child->waitForLine(), "ready");
        return child;
    }

    // As a fixture member it is built before the test body runs and destroyed after the body's
    // local services and connections, so the directory outlasts them.
    RuntimeDirectory runtime;
};

TEST_F(TransportTest, ServiceInAnotherProcessAnswersAndKnowsItsPeer) {
    const std::string name = test::uniqueServiceName();
    auto child = startPeerService(name);

    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(name), events);
    // The child sends the request back with two process ids added: its own and the one it sees for
    // its client. Comparing them with child->pid() and getpid() checks the identification from
    // both ends.
    Event reply = test::roundTrip(*connection,
                                  message({{"op", XPCObject::string("echo")}, {"n", XPCObject::int64(42)}}));
    ASSERT_TRUE(reply.isMessage()) << reply.description();
    EXPECT_EQ(intAt(reply.message(), "n"), 42);
    EXPECT_EQ(intAt(reply.message(), "server_pid"), child->pid());
    EXPECT_EQ(intAt(reply.message(), "client_pid"), ::getpid());

    EXPECT_EQ(connection->processIdentifier(), child->pid());
    EXPECT_EQ(connection->effectiveUserIdentifier(), ::geteuid());
    EXPECT_EQ(connection->effectiveGroupIdentifier(), ::getegid());
    EXPECT_EQ(connection->auditSessionIdentifier(), auditSessionOf(child->pid()));
    EXPECT_EQ(connection->name(), name);

    // One-way messages come back one-way, as events.
    connection->sendMessage(message({{"ping", XPCObject::uint64(5)}}));
    // The reply above went to the caller of the round trip and not to the event handler, so the
    // returned ping is event number one, at index 0.
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.values()[0].message(), message({{"ping", XPCObject::uint64(5)}}));
    EXPECT_FALSE(events.values()[0].expectsReply());
}

TEST_F(TransportTest, EndpointFromAnotherProcessCarriesMessagesBothWays) {
    const std::string name = test::uniqueServiceName();
    auto child = startPeerService(name);
    Recorder<Event> serviceEvents;
    auto service = test::recordedConnection(Connection::makeForService(name), serviceEvents);

    Event reply = test::roundTrip(*service, message({{"op", XPCObject::string("endpoint")}}));
    ASSERT_TRUE(reply.isMessage());
    auto endpoint = reply.message().get("endpoint");
    ASSERT_TRUE(endpoint && endpoint->is(XPCType::endpoint));

    // Two connections from one endpoint: each reaches the child's anonymous listener.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto connection = Connection::makeFromEndpoint(*endpoint);
        EXPECT_EQ(connection->processIdentifier(), child->pid());  // known before connecting
        Recorder<Event> events;
        test::recordedConnection(connection, events);
        connection->sendMessage(message({{"round", XPCObject::int64(round)}}));
        ASSERT_TRUE(events.waitForCount(1));
        // The child's anonymous listener sends one-way messages back. Checking the round number
        // shows that the answer belongs to this connection and not to the one made in the round
        // before.
        EXPECT_EQ(intAt(events.values()[0].message(), "round"), round);
        Event answer = test::roundTrip(*connection, message({{"op", XPCObject::string("echo")}}));
        ASSERT_TRUE(answer.isMessage());
        EXPECT_EQ(intAt(answer.message(), "client_pid"), ::getpid());
        EXPECT_EQ(connection->name(), "");
        connection->cancel();
    }
}

TEST_F(TransportTest, EndpointHandedToAnotherProcessConnectsBack) {
    const std::string name = test::uniqueServiceName();
    auto child = startPeerService(name);
    Recorder<Event> serviceEvents;
    auto service = test::recordedConnection(Connection::makeForService(name), serviceEvents);

    Recorder<std::shared_ptr<Connection>> peers;
    Recorder<Event> peerEvents;
    auto listener = Listener::makeAnonymous();
    // The listener's handler gets errors as well as new connections, hence the check before
    // event.connection() is used. A new peer is given its own handler before it is resumed, so
    // that its first message, the child's hello, has somewhere to go.
    listener->setEventHandler([&](const Event& event) {
        if (!event.isConnection()) return;
        peers.add(event.connection());
        event.connection()->setEventHandler(peerEvents.sink());
        event.connection()->resume();
    });
    listener->resume();

    {
        // Our copy of the endpoint goes with the request: the listener keeps working.
        XPCObject request =
            message({{"op", XPCObject::string("connect")}, {"endpoint", listener->makeEndpoint()}});
        // The reply tells that the child has handled the request; the connection it opens to our
        // listener is a separate one and is waited for below.
        Event reply = test::roundTrip(*service, request);
        ASSERT_TRUE(reply.isMessage());
    }
    ASSERT_TRUE(peers.waitForCount(1));
    auto peer = peers.values()[0];
    EXPECT_EQ(peer->processIdentifier(), child->pid());
    ASSERT_TRUE(peerEvents.waitForCount(1));
    EXPECT_EQ(intAt(peerEvents.values()[0].message(), "hello"), child->pid());

    peer->sendMessage(message({{"back", XPCObject::string("again")}}));
    ASSERT_TRUE(peerEvents.waitForCount(2));
    EXPECT_EQ(peerEvents.values()[1].message(), message({{"back", XPCObject::string("again")}}));

    // The child goes: its connection to our anonymous listener becomes invalid.
    child->kill();
    // A connection that came in through a listener has no service name to connect to again, so the
    // loss of its peer is final: it reports invalid, where a connection made by service name
    // reports interrupted first.
    ASSERT_TRUE(peerEvents.waitUntil([](const auto& v) { return hasError(v, Error::connectionInvalid()); }));
    EXPECT_TRUE(peerEvents.values().back().is(Error::connectionInvalid()));
    listener->cancel();
}

TEST_F(TransportTest, PeerOfAnotherUserIsRefusedUnlessAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    auto other = test::nobody();
    ASSERT_TRUE(other);
    runtime.openToOthers();
    LogCapture logs;

    // Default check: root and our own user (root here). The socket is opened up so that
    // the peer check, not the file mode, is what turns the peer away.
    InProcessService strict(test::uniqueServiceName());
    strict.start();
    ASSERT_TRUE(strict.listener().socketPath());
    ::chmod(strict.listener().socketPath()->c_str(), 0666);
    ChildProcess refused(XPC_TEST_PEER, {"call", strict.name()}, test::User{other->uid, other->gid});
    EXPECT_EQ(refused.wait(), 10);  // connection invalid
    // The check runs before the listener's handler is told of a connection, so a refused peer
    // leaves no record there; the refusal shows in the log alone.
    EXPECT_EQ(strict.records().peers.size(), 0u);
    EXPECT_TRUE(logs.contains("Refused connection to " + strict.name()));

    // The configured user is let in: the socket becomes theirs.
    InProcessService open(test::uniqueServiceName());
    // Set before start, because starting is what creates the socket file, and the file is given to
    // the allowed user at that point.
    open.listener().setAllowedUser(other->uid);
    open.start();
    struct stat st {};
    ASSERT_EQ(::stat(open.listener().socketPath()->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other->uid);
    // No chmod is needed this time: with mode 0600 and the other user as owner, that user can open
    // the socket while further users stay locked out by the file mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ChildProcess allowed(XPC_TEST_PEER, {"call", open.name()}, test::User{other->uid, other->gid});
    EXPECT_EQ(allowed.wait(), 0);
    ASSERT_TRUE(open.records().peers.waitForCount(1));
    EXPECT_EQ(open.records().peers.values()[0]->effectiveUserIdentifier(), other->uid);
    EXPECT_EQ(open.records().peers.values()[0]->effectiveGroupIdentifier(), other->gid);
}

// Starting the program by its path after the switch of user would fail here, since that user
// cannot pass through the closed folder. The peer has to run all the same, which the exit status 0
// and the recorded user id confirm.
TEST_F(TransportTest, PeerRunAsAnotherUserStartsFromAFolderThatUserCannotEnter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    auto other = test::nobody();
    ASSERT_TRUE(other);
    runtime.openToOthers();
    // A clone under a home of mode 0700, as root's is.
    const std::filesystem::path closed = runtime.path() / "closed";
    std::filesystem::create_directory(closed);
    ::chmod(closed.c_str(), 0700);
    // The copy itself gets mode 0755, so the folder's mode is the one thing that stands between
    // the other user and the program.
    const std::filesystem::path program = closed / "peer";
    std::filesystem::copy_file(XPC_TEST_PEER, program);
    ::chmod(program.c_str(), 0755);

    InProcessService open(test::uniqueServiceName());
    open.listener().setAllowedUser(other->uid);
    open.start();
    ChildProcess peer(program.string(), {"call", open.name()}, test::User{other->uid, other->gid});
    EXPECT_EQ(peer.wait(), 0);  // 127: the program could not be started
    ASSERT_TRUE(open.records().peers.waitForCount(1));
    EXPECT_EQ(open.records().peers.values()[0]->effectiveUserIdentifier(), other->uid);
}

// Eight threads share one connection. Their messages may mix in any way on the socket, but those
// of one thread must arrive in the order it sent them, with none lost, doubled or torn.
TEST_F(TransportTest, ConcurrentSendersKeepTheirOwnOrder) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(service.name()), events);

    constexpr int kThreads = 8;
    constexpr int kMessages = 400;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i)
                connection->sendMessage(message({{"t", XPCObject::int64(t)}, {"i", XPCObject::int64(i)}}));
        });
    }
    for (auto& s : senders) s.join();

    ASSERT_TRUE(service.records().received.waitForCount(kThreads * kMessages));
    // next[t] is the number expected from thread t. If thread 3 has delivered 0 and 1, next[3] is
    // 2, and a 1 or a 3 arriving now fails the test. At the end each entry must be 400, which
    // makes 3200 messages in all.
    std::vector<int> next(kThreads, 0);
    for (const auto& event : service.records().received.values()) {
        auto t = intAt(event.message(), "t");
        // A negative thread number would index in front of the vector, so it ends the test before
        // next[t] is read.
        ASSERT_GE(t, 0);
        ASSERT_EQ(intAt(event.message(), "i"), next[t]) << "thread " << t;
        ++next[t];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kMessages));
    EXPECT_EQ(service.records().peers.values()[0]->processIdentifier(), ::getpid());
}

// Sends a series of broken frames, each from a fresh raw socket. A broken frame must cost its
// sender the connection and nothing else, so after each one an ordinary client makes a round trip
// with the same listener.
TEST_F(TransportTest, MalformedFrameDropsThatPeerAndTheListenerServesOthers) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    const auto dictionary = encodeXPCFrame(message({{"a", XPCObject::int64(1)}})).bytes;
    const auto number = encodeXPCFrame(XPCObject::int64(1)).bytes;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The number of descriptors really sent along, which may differ from the number the frame
        // announces: one case announces 1 and sends 0, another announces 0 and sends 60.
        int descriptors;
    };
    const std::vector<Case> cases{
        {"unknown kind", rawFrame(7, 0, dictionary), 0},
        {"payload that does not decode", rawFrame(1, 0, {1, 2, 3, 4, 5}), 0},
        {"payload that is not a dictionary", rawFrame(1, 0, number), 0},
        {"announced descriptor missing", rawFrame(1, 1, dictionary), 0},
        {"reply to no request", rawFrame(3, 0, dictionary, 77), 0},
        {"more descriptors than a frame may carry", rawFrame(1, 0, dictionary), 60},
        {"length beyond the limit", rawFrame(1, 0, {}), 0},
    };
    LogCapture logs;
    // Each pass adds two peers, the raw one and then the ordinary client. The raw peers are
    // therefore numbers 1, 3, 5 and so on, and after the seven cases the count is 14.
    std::size_t peersSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.bytes;
        // The length stands at the front of the frame with its low byte first, so index 3 is its
        // top byte: 0x7f there stands for 0x7f000000, or 2,130,706,432 bytes. The service must
        // refuse on the announced length, as that many bytes never come.
        if (std::string(c.name) == "length beyond the limit") bytes[3] = 0x7f;  // ~2 GiB announced
        RawPeer raw(*service.listener().socketPath());
        raw.send(bytes, c.descriptors);
        ASSERT_TRUE(service.records().peers.waitForCount(++peersSoFar));
        EXPECT_TRUE(raw.closedByService());
        // Every peer so far has ended with one error, so the number of errors equals the number of
        // peers, and the last one belongs to the raw peer of this pass.
        ASSERT_TRUE(service.records().peerErrors.waitForCount(peersSoFar));
        EXPECT_TRUE(service.records().peerErrors.values().back().is(Error::connectionInvalid()));

        // A well-behaved client is still served.
        Recorder<Event> events;
        auto client = test::recordedConnection(Connection::makeForService(service.name()), events);
        ++peersSoFar;
        Event reply = test::roundTrip(*client, message({{"ok", XPCObject::boolean(true)}}));
        EXPECT_TRUE(reply.isMessage()) << reply.description();
        client->cancel();
        // Waits until the service has seen the client leave. Without this, the client's error
        // could arrive during the next pass and be taken for that of the next raw peer.
        ASSERT_TRUE(service.records().peerErrors.waitForCount(peersSoFar));
    }
    // One log line for each broken frame; the ordinary clients, which leave by cancel, must not
    // add to it.
    EXPECT_EQ(logs.count("malformed frame"), cases.size());
    EXPECT_EQ(service.records().listenerErrors.size(), 0u);
}

TEST_F(TransportTest, PeerKilledMidRequestEndsItOnceAndTheServiceIsThenGone) {
    const std::string name = test::uniqueServiceName();
    auto child = startPeerService(name);
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(name), events);
    // Completes one exchange first, so that a working connection exists when the child is killed.
    // The loss then counts as an interruption and not as a service that could not be reached.
    ASSERT_TRUE(test::roundTrip(*connection, message({})).isMessage());

    Recorder<Event> replies;
    connection->sendMessageWithReply(message({{"op", XPCObject::string("hang")}}), nullptr, replies.sink());
    child->kill();
    ASSERT_TRUE(replies.waitForCount(1));
    // The pending request fails with the same error as the connection. A connection made by name
    // is only interrupted at this stage, since the service might come back.
    EXPECT_TRUE(replies.values()[0].is(Error::connectionInterrupted()));
    ASSERT_TRUE(events.waitUntil([](const auto& v) { return hasError(v, Error::connectionInterrupted()); }));

    // The next request tries to connect again; with the service gone the connection is over.
    Recorder<Event> late;
    connection->sendMessageWithReply(message({}), nullptr, late.sink());
    ASSERT_TRUE(late.waitForCount(1));
    EXPECT_TRUE(late.values()[0].is(Error::connectionInvalid()));
    ASSERT_TRUE(events.waitUntil([](const auto& v) { return hasError(v, Error::connectionInvalid()); }));
    EXPECT_TRUE(events.values().back().is(Error::connectionInvalid()));

    // Lets everything already queued for the handlers run, so that a second call of either reply
    // handler would be counted before the sizes are checked.
    connection->targetQueue()->flush();
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(late.size(), 1u);
}

TEST_F(TransportTest, InterruptedServiceConnectionReconnectsWhenTheServiceIsBack) {
    const std::string name = test::uniqueServiceName();
    auto first = startPeerService(name);
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(name), events);
    ASSERT_TRUE(test::roundTrip(*connection, message({})).isMessage());
    first->kill();
    // Waits until the loss has been noticed. A request sent earlier could still go out on the old
    // socket and fail with it, instead of starting a new connection.
    ASSERT_TRUE(events.waitUntil([](const auto& v) { return hasError(v, Error::connectionInterrupted()); }));

    auto second = startPeerService(name);  // replaces the stale socket file
    // The same connection object is used with no new setup: sending is what makes it connect
    // again. The process id it reports must then be that of the second child, not the one
    // remembered from the first.
    Event reply = test::roundTrip(*connection, message({{"op", XPCObject::string("echo")}}));
    ASSERT_TRUE(reply.isMessage()) << reply.description();
    EXPECT_EQ(intAt(reply.message(), "server_pid"), second->pid());
    EXPECT_EQ(connection->processIdentifier(), second->pid());
}

// The system call a thread of this process is blocked in; -1 when it runs or cannot be read.
long blockedSyscall(pid_t thread) {
    // For a blocked thread this Linux file begins with the number of the system call; for a
    // running thread it holds the word "running", which does not parse as a number.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // The stream decides, not the value: a failed parse stores 0 in number, and 0 can itself be a
    // valid system call number.
    return in >> number ? number : -1;
}

TEST_F(TransportTest, ReconnectingSenderDoesNotHoldTheConnectionWhileConnectWaits) {
    const std::string name = test::uniqueServiceName();
    Recorder<Event> events;
    std::shared_ptr<Connection> connection;
    {
        // The service lives in this inner block alone. Its end interrupts the connection and frees
        // the socket path, which the bare listener below then binds for itself.
        InProcessService service(name);
        service.start();
        connection = test::recordedConnection(Connection::makeForService(name), events);
        ASSERT_TRUE(test::roundTrip(*connection, message({})).isMessage());
    }
    ASSERT_TRUE(events.waitUntil([](const auto& v) { return hasError(v, Error::connectionInterrupted()); }));

    // A listener whose backlog is full: connecting to it waits.
    const auto path = serviceSocketPath(runtime.path(), name);
    FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0 still lets Linux queue a connection or so, which is why the queue is filled
    // by trying and not by a fixed count.
    ASSERT_EQ(::listen(listening.get(), 0), 0);
    std::vector<FileDescriptor> fillers;
    for (;;) {
        // Non-blocking, so that a full queue makes connect fail at once and ends the loop, where a
        // blocking socket would wait. The limit of 16 below ends the test if the queue never
        // fills.
        FileDescriptor filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) break;
        fillers.push_back(std::move(filler));
        ASSERT_LT(fillers.size(), 16u);
    }

    // The thread's id is needed to look up its system call under /proc, and sent turns true only
    // after sendMessage has returned, so false means that the sender is still inside the call.
    std::atomic<pid_t> senderThread{0};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        senderThread = ::gettid();
        connection->sendMessage(message({{"first", XPCObject::boolean(true)}}));
        sent = true;
    });
    // The checks that follow mean something only while the sender is really waiting in connect, so
    // the test first watches for that system call.
    ASSERT_TRUE(test::eventually([&] { return senderThread != 0 && blockedSyscall(senderThread) == SYS_connect; }));
    // While connect() waits, the connection answers and takes more frames.
    EXPECT_FALSE(connection->isInvalid());
    // Taken although no connection stands yet: the frame is accepted for later, and the call
    // returns while the other thread is still waiting. A lock held across connect would block this
    // thread here as well.
    EXPECT_TRUE(connection->sendMessage(message({{"second", XPCObject::boolean(true)}})));
    EXPECT_FALSE(sent) << "the connection was held for as long as connect() waited";

    // Taking one filler off the queue lets the waiting connect finish. This has to come before the
    // join, which would otherwise wait for a thread that cannot go on.
    FileDescriptor accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));  // room in the backlog
    sender.join();
    connection->cancel();
    ::unlink(path.c_str());
}

TEST_F(TransportTest, PeerThatDoesNotReadIsDisconnectedWithoutBlockingTheSender) {
    InProcessService service(test::uniqueServiceName(), /*resumePeers=*/false);
    service.start();
    Recorder<Event> events;
    auto connection = Connection::makeForService(service.name());
    // Set before the connection is put to use. With 16 KiB of data per message, 16 messages are
    // enough to reach 256 KiB once the socket's own buffers are full.
    connection->setOutgoingBufferLimit(256 * 1024);
    test::recordedConnection(connection, events);
    // The peer shows up although nothing has been sent. It stays suspended and reads nothing, so
    // whatever is sent from here on piles up.
    ASSERT_TRUE(service.records().peers.waitForCount(1));

    LogCapture logs;
    XPCObject bulky = message({{"data", XPCObject::data(std::vector<std::uint8_t>(16 * 1024, 7))}});
    int sent = 0;
    // The second condition ends the loop if the connection is never dropped. sendMessage has to
    // return each time for the loop to go on, so a sender blocked by the full socket would hang
    // the test here.
    while (!connection->isInvalid() && sent < 100000) {
        connection->sendMessage(bulky);
        ++sent;
    }
    EXPECT_TRUE(connection->isInvalid());
    ASSERT_TRUE(events.waitUntil([](const auto& v) { return hasError(v, Error::connectionInvalid()); }));
    EXPECT_TRUE(logs.contains("peer does not keep up"));
    connection->sendMessage(bulky);  // dropped quietly once invalid
}

// Follows the flow control through its whole course: the receiver is suspended, its held events
// pass the threshold, it stops reading, the rest waits at the sender, and after resume all of it
// arrives in order.
TEST_F(TransportTest, ReceiverThatFallsBehindStopsReadingUntilItCatchesUp) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(service.name()), events);
    ASSERT_TRUE(test::roundTrip(*connection, message({})).isMessage());
    auto peer = service.records().peers.values()[0];
    connection->suspend();  // events pile up on our side

    const XPCObject data = XPCObject::data(std::vector<std::uint8_t>(64 * 1024, 1));
    constexpr int kMessages = 200;  // 12.5 MiB, beyond what a receiver holds before it stops reading
    for (int i = 0; i < kMessages; ++i)
        peer->sendMessage(message({{"i", XPCObject::int64(i)}, {"data", data}}));
    // The socket took more than a receiver holds before it stops reading...
    const std::size_t sent = kMessages * data.dataValue().size();  // less than the frames' bytes
    // True once more than kInboundPauseThreshold bytes have left the sender. It is written as a
    // sum because outgoingBytes counts whole frames and may at first exceed sent, in which case an
    // unsigned subtraction would wrap to a huge number.
    ASSERT_TRUE(
        test::eventually([&] { return peer->outgoingBytes() + Connection::kInboundPauseThreshold < sent; }));
    // ...and not all of it: the rest waits while we do not take events.
    EXPECT_GT(peer->outgoingBytes(), 0u);

    // Taking events again lets reading go on: everything arrives, in order.
    connection->resume();
    ASSERT_TRUE(events.waitForCount(kMessages));
    auto received = events.values();
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(intAt(received[i].message(), "i"), i);
    }
    // An empty send buffer shows that reading really started again. The sender must also still be
    // valid: waiting for a slow reader is no reason to drop it while the buffer stays within its
    // limit.
    EXPECT_TRUE(test::eventually([&] { return peer->outgoingBytes() == 0; }));
    EXPECT_FALSE(peer->isInvalid());
}

TEST_F(TransportTest, CancelFailsPendingRequestsAndReleasesTheHandler) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    Recorder<Event> events;
    // The token makes the handler's lifetime visible. After token.reset() the copy captured by the
    // handler is the last owner, so watch expires exactly when the connection lets go of the
    // handler.
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    auto connection = Connection::makeForService(service.name());
    connection->setEventHandler([sink = events.sink(), token](const Event& e) { sink(e); });
    token.reset();
    connection->resume();

    Recorder<Event> replies;
    connection->sendMessageWithReply(message({{"hang", XPCObject::boolean(true)}}), nullptr, replies.sink());
    // Waits until the service has the request, so that cancel meets one that is really pending and
    // not one still on its way out.
    ASSERT_TRUE(service.records().received.waitForCount(1));
    connection->cancel();
    ASSERT_TRUE(replies.waitForCount(1));
    EXPECT_TRUE(replies.values()[0].is(Error::connectionInvalid()));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_TRUE(events.values().back().is(Error::connectionInvalid()));

    Recorder<Event> afterCancel;
    // A request on a cancelled connection still gets its one answer, the error, so a caller
    // waiting for the reply handler is not left hanging.
    connection->sendMessageWithReply(message({}), nullptr, afterCancel.sink());
    ASSERT_TRUE(afterCancel.waitForCount(1));
    EXPECT_TRUE(afterCancel.values()[0].is(Error::connectionInvalid()));

    // The handler's last call and its release may still be queued when the waits above return.
    // After the flush they are done, and any extra event or reply would have been counted too.
    connection->targetQueue()->flush();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(replies.size(), 1u);
    // The service sees its peer go.
    ASSERT_TRUE(service.records().peerErrors.waitForCount(1));
    EXPECT_TRUE(service.records().peerErrors.values()[0].is(Error::connectionInvalid()));
}

TEST_F(TransportTest, HandlerThatBlocksHoldsUpNoOtherPeerAndMayWaitForAnotherService) {
    // What a handler calls out to, synchronously.
    InProcessService other(test::uniqueServiceName());
    other.start();

    const std::string name = test::uniqueServiceName();
    // The shared future is copied into each peer's handler, so a single set_value at the end
    // releases whichever handler is waiting on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Recorder<int> blocking;
    Recorder<std::shared_ptr<Connection>> peers;
    auto listener = Listener::makeNamed(name);
    listener->setEventHandler([&, otherName = other.name()](const Event& event) {
        if (!event.isConnection()) return;
        auto peer = event.connection();
        peers.add(peer);
        // The handler is stored in the peer, so a strong pointer captured here would keep the peer
        // alive through itself. The list of peers holds the strong reference instead.
        std::weak_ptr<Connection> weak = peer;
        peer->setEventHandler([weak, released, blocked = blocking.sink(), otherName](const Event& e) {
            auto self = weak.lock();
            if (!self || !e.isMessage() || !e.expectsReply()) return;
            XPCObject reply = e.message().deepCopy();
            if (e.message().contains("block")) {
                blocked(1);
                // The wait has an upper bound, so a test that fails before it sets the promise
                // does not leave this handler blocked forever.
                released.wait_for(std::chrono::seconds(30));
            }
            if (e.message().contains("call out")) {
                auto out = Connection::makeForService(otherName);
                out->setEventHandler([](const Event&) {});
                out->resume();
                Event answer = out->sendMessageWithReplySync(message({{"n", XPCObject::int64(7)}}));
                // An error gives -1, which the client's check for 7 reports as a plain mismatch.
                // The rest of the reply is a copy of the request, so the client's i comes back as
                // well.
                reply.set("answer", XPCObject::int64(answer.isMessage() ? intAt(answer.message(), "n") : -1));
                out->cancel();
            }
            self->sendReply(e, reply);
        });
        peer->resume();
    });
    listener->resume();

    auto blocked = Connection::makeForService(name);
    blocked->setEventHandler([](const Event&) {});
    blocked->resume();
    Recorder<Event> blockedReply;
    blocked->sendMessageWithReply(message({{"block", XPCObject::boolean(true)}}), nullptr, blockedReply.sink());
    // The blocking handler must be inside its wait before the other clients start; otherwise they
    // might be served before it and prove nothing.
    ASSERT_TRUE(blocking.waitForCount(1));

    // Meanwhile other peers are read, handled and answered, by handlers that wait for a service.
    for (std::int64_t i = 0; i < 4; ++i) {
        auto client = Connection::makeForService(name);
        client->setEventHandler([](const Event&) {});
        client->resume();
        Event reply = client->sendMessageWithReplySync(
            message({{"call out", XPCObject::boolean(true)}, {"i", XPCObject::int64(i)}}));
        ASSERT_TRUE(reply.isMessage()) << reply.description();
        EXPECT_EQ(intAt(reply.message(), "i"), i);
        EXPECT_EQ(intAt(reply.message(), "answer"), 7);
        client->cancel();
    }
    // Still no reply after four full round trips, so those were handled while the first handler
    // was blocked, and not after it.
    EXPECT_EQ(blockedReply.size(), 0u);
    // Handlers that block or wait take reactor threads only up to its bound.
    EXPECT_LE(IOReactor::shared().threadCount(), IOReactor::kMaxThreads);

    release.set_value();
    ASSERT_TRUE(blockedReply.waitForCount(1));
    EXPECT_TRUE(blockedReply.values()[0].isMessage()) << blockedReply.values()[0].description();
    blocked->cancel();
    listener->cancel();
    for (auto& peer : peers.values()) peer->cancel();
}

// No socket exists under this name, so the first connect fails. With no earlier connection to
// lose, the state goes straight to invalid, and both the request and the event handler are told.
TEST_F(TransportTest, UnreachableServiceMakesTheConnectionInvalid) {
    Recorder<Event> events;
    auto connection =
        test::recordedConnection(Connection::makeForService("test.kestovar.nobody-home"), events);
    Event reply = test::roundTrip(*connection, message({}));
    EXPECT_TRUE(reply.is(Error::connectionInvalid()));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_TRUE(events.values()[0].is(Error::connectionInvalid()));
}

TEST_F(TransportTest, TerminationImminentReachesResumedConnectionsWhichCarryOn) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(service.name()), events);
    ASSERT_TRUE(test::roundTrip(*connection, message({})).isMessage());  // the service's peer is resumed

    // The call names no connection: it reaches the resumed ones in this process. Client and
    // service both live here, so each side must record the event. It is a notice and not an end,
    // as the last round trip shows.
    Connection::announceTerminationImminent();
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_TRUE(events.values()[0].is(Error::terminationImminent()));
    ASSERT_TRUE(service.records().peerErrors.waitForCount(1));
    EXPECT_TRUE(service.records().peerErrors.values()[0].is(Error::terminationImminent()));
    EXPECT_TRUE(test::roundTrip(*connection, message({})).isMessage());
}

TEST_F(TransportTest, SuspendedConnectionHoldsEventsUntilResumed) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeForService(service.name()), events);
    connection->suspend();
    for (int i = 0; i < 3; ++i)
        connection->sendMessage(message({{"echo", XPCObject::boolean(true)}, {"i", XPCObject::int64(i)}}));
    ASSERT_TRUE(service.records().received.waitForCount(3));
    // The echoes are back in our socket; none is delivered while suspended.
    EXPECT_TRUE(test::roundTrip(*connection, message({})).isMessage());
    // Replies are not held back by suspend, events are. The reply of the round trip was sent after
    // the three echoes on the same socket, so by now those have been read and are being held, not
    // merely late.
    EXPECT_EQ(events.size(), 0u);
    connection->resume();
    ASSERT_TRUE(events.waitForCount(3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(intAt(events.values()[i].message(), "i"), i);
    }
}

// Takes one path through four states: a stale socket file, a live listener, no file after cancel,
// and an ordinary file. A listener may take over the first and the third but must leave the second
// and the fourth as they are.
TEST_F(TransportTest, NamedListenerGuardsItsSocketFile) {
    const std::string name = test::uniqueServiceName();
    const auto path = serviceSocketPath(runtime.path(), name);
    {
        // A stale socket file (its listener is gone) is replaced.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Binding creates the file, and closing the descriptor does not remove it. What stays is a
        // socket file on which nobody listens.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    InProcessService service(name);
    service.start();
    ASSERT_EQ(service.listener().socketPath(), path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A live listener keeps its name.
    LogCapture logs;
    InProcessService second(name);
    second.start();
    ASSERT_TRUE(second.records().listenerErrors.waitForCount(1));
    EXPECT_TRUE(second.records().listenerErrors.values()[0].is(Error::connectionInvalid()));
    // It says who holds the name: the service is ours, in this very process.
    const std::string held = "another program (pid " + std::to_string(::getpid()) + ") serves this session at " + path.string();
    EXPECT_EQ(second.listener().whyNotListening(), held);
    EXPECT_TRUE(logs.contains(held));
    // The listener that works has no reason to give. The round trip below shows that the failed
    // attempt did not disturb it.
    EXPECT_EQ(service.listener().whyNotListening(), std::nullopt);
    Recorder<Event> events;
    auto client = test::recordedConnection(Connection::makeForService(name), events);
    EXPECT_TRUE(test::roundTrip(*client, message({})).isMessage());

    // Cancelling removes the socket file; a file that is not a socket is left alone.
    service.listener().cancel();
    EXPECT_FALSE(std::filesystem::exists(path));
    { std::ofstream(path) << "not a socket"; }
    InProcessService third(name);
    third.start();
    // The third listener fails as the second did, but for another reason: the path is taken by a
    // file that is not a socket, and replacing it would destroy somebody's data.
    ASSERT_TRUE(third.records().listenerErrors.waitForCount(1));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// A client that finds the service's name can connect: the name comes into the folder only with a
// socket that already listens (moved in whole), never while the socket is still being set up, when
// a client would be refused and take the service for gone. Nothing else of it stays in the folder.
TEST_F(TransportTest, AServicesNameAppearsOnlyWithASocketThatListens) {
    const std::string name = test::uniqueServiceName();
    const auto path = serviceSocketPath(runtime.path(), name);
    // Set up before the service starts, so that no change to the folder is missed. Being
    // non-blocking, it returns an error once the events are used up, which ends the read loop
    // below.
    FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), runtime.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    InProcessService service(name);
    service.start();  // binds before it returns: what it did to the folder is in the watch now

    std::vector<std::uint32_t> eventsOfTheName;
    // The buffer is read as inotify_event records, so it needs their alignment and not just that
    // of char.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && path.filename() == event->name) eventsOfTheName.push_back(event->mask);
            // Records vary in size: the fixed part is followed by len bytes of name, padded with
            // NUL bytes. The step must include len, or the next record would be read from the
            // middle of a name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    // Exactly one event, a move. A socket bound directly under the final name would show IN_CREATE
    // here, at a moment when nobody listens on it yet.
    EXPECT_EQ(eventsOfTheName, std::vector<std::uint32_t>{IN_MOVED_TO});
    EXPECT_TRUE(connectUnixSocket(path).valid());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) names.push_back(entry.path().filename());
    // The folder must hold this one entry. A temporary file or folder left over from the move
    // would add a second name.
    EXPECT_EQ(names, std::vector<std::string>{path.filename().string()});
}

TEST_F(TransportTest, EndpointOfACancelledListenerLeadsNowhere) {
    auto listener = Listener::makeAnonymous();
    Recorder<Event> listenerEvents;
    listener->setEventHandler(listenerEvents.sink());
    listener->resume();
    // Made while the listener is still alive, so the endpoint itself is well formed; what it leads
    // to is gone by the time it is used.
    XPCObject endpoint = listener->makeEndpoint();
    listener->cancel();
    ASSERT_TRUE(listenerEvents.waitForCount(1));
    EXPECT_TRUE(listenerEvents.values()[0].is(Error::connectionInvalid()));

    Recorder<Event> events;
    auto connection = test::recordedConnection(Connection::makeFromEndpoint(endpoint), events);
    // Nothing is sent on this connection: resuming it is enough for it to find out that there is
    // no listener and to report it.
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_TRUE(events.values()[0].is(Error::connectionInvalid()));

    // Not an endpoint at all: invalid as well.
    Recorder<Event> other;
    test::recordedConnection(Connection::makeFromEndpoint(XPCObject::string("x")), other);
    ASSERT_TRUE(other.waitForCount(1));
    EXPECT_TRUE(other.values()[0].is(Error::connectionInvalid()));
    // Endpoints belong to anonymous listeners. Asking a named one is a mistake in the calling
    // code, so it throws instead of reporting an error event.
    EXPECT_THROW(Listener::makeNamed("x")->makeEndpoint(), std::logic_error);
}

}  // namespace
}  // namespace kestovar::xpc
