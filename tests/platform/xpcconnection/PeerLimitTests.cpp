// What a listener does against peers that connect and stall, flood it or hold
// descriptors: deadlines on the manual clock, caps per user and in all, the
// shared memory budget, and a good client served throughout.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/xpcconnection/IOReactor.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/TransportBudget.h"
#include "tests/platform/dispatch/ProcessThreads.h"
#include "tests/platform/xpcconnection/RawPeer.h"
#include "tests/platform/xpcconnection/TransportTestSupport.h"

namespace kestovar::xpc {
namespace {

using test::InProcessService;
using test::message;
using test::RawPeer;
using test::unfinishedFrame;

// Keeps the process's budget as it was found.
class BudgetLimits {
public:
    BudgetLimits() : saved_(TransportBudget::shared().limits()) {}
    ~BudgetLimits() { TransportBudget::shared().setLimits(saved_); }
    void set(const TransportBudget::Limits& limits) { TransportBudget::shared().setLimits(limits); }
    const TransportBudget::Limits& saved() const { return saved_; }

private:
    TransportBudget::Limits saved_;
};

std::shared_ptr<Connection> resumedClient(const std::string& name) {
    auto connection = Connection::makeForService(name);
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    return connection;
}

// A message is charged to the budget until its handler has returned, which may be a moment after
// its reply reached the caller: what the budget holds once such deliveries have given it back.
std::size_t settledBytesHeld() {
    std::size_t last = TransportBudget::shared().bytesHeld();
    for (int unchanged = 0, polls = 0; unchanged < 5 && polls < 500; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = TransportBudget::shared().bytesHeld();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    return last;
}

class PeerLimitTest : public ::testing::Test {
protected:
    // These tests count what peers hold: what earlier tests' connections held goes back first.
    void SetUp() override {
        ASSERT_TRUE(test::eventually([] { return TransportBudget::shared().peers() == 0; }));
        ASSERT_TRUE(test::eventually([] { return TransportBudget::shared().bytesHeld() == 0; }))
            << TransportBudget::shared().bytesHeld() << " bytes held by earlier tests";
    }
    std::filesystem::path socketOf(const std::string& name) { return serviceSocketPath(runtime.path(), name); }
    test::RuntimeDirectory runtime;
    BudgetLimits limits;
};

TEST_F(PeerLimitTest, SilentPeerIsClosedAtTheDeadlineAndNeverHandedOut) {
    ScopedManualClock clock;
    InProcessService service(test::uniqueServiceName());
    service.start();
    const std::size_t before = TransportBudget::shared().peers();
    RawPeer silent(socketOf(service.name()));
    ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().peers() == before + 1; }));
    // A client that says hello is handed out at once, the silent one is not.
    auto good = resumedClient(service.name());
    ASSERT_TRUE(service.records().peers.waitForCount(1));

    clock->advance(Connection::kFrameDeadlineSeconds - 0.1);
    EXPECT_TRUE(silent.openAndQuiet());
    LogCapture logs;
    clock->advance(0.2);
    EXPECT_TRUE(silent.closedByService());
    EXPECT_TRUE(logs.contains("said nothing within"));
    EXPECT_EQ(TransportBudget::shared().peers(), before + 1);  // the good client only
    EXPECT_EQ(service.records().peers.size(), 1u);
    EXPECT_TRUE(good->sendMessageWithReplySync(message({})).isMessage());
}

// Out of descriptors, a listener cannot take a waiting peer: it rests on its clock between tries,
// says so once an interval with the count of the rest, and takes the peer once descriptors are back.
TEST_F(PeerLimitTest, AcceptingWithoutDescriptorsRestsAndSaysSoOncePerInterval) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers look at memory through pipes of their own: in a process with no descriptor
    // free they take every object for a bad one.
    GTEST_SKIP() << "needs a process whose every descriptor may be taken, which the sanitizers' checks forbid";
#endif
    ScopedManualClock clock;
    InProcessService service(test::uniqueServiceName());
    service.start();
    const std::size_t scheduledBefore = clock->pendingCount();
    const std::size_t peersBefore = TransportBudget::shared().peers();
    LogCapture logs;
    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    // No descriptor free below the limit: every new one fails with EMFILE until the limit is back.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(STDIN_FILENO);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct Restore {
        rlimit limit;
        bool done = false;
        void operator()() {
            if (!done) ::setrlimit(RLIMIT_NOFILE, &limit);
            done = true;
        }
        ~Restore() { (*this)(); }
    } restore{saved};
    rlimit closed = saved;
    closed.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &closed), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketOf(service.name()).c_str());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto restingAfterAFailure = [&] {
        return test::eventually([&] { return clock->pendingCount() == scheduledBefore + 1; });
    };
    ASSERT_TRUE(restingAfterAFailure()) << "the listener does not rest on its clock after a failed accept";
    ASSERT_TRUE(test::eventually([&] { return logs.count("Cannot accept on") == 1; }));
    for (int retry = 0; retry < 10; ++retry) {
        clock->advance(0.1);
        ASSERT_TRUE(restingAfterAFailure()) << "retry " << retry;
    }
    EXPECT_EQ(logs.count("Cannot accept on"), 1u) << "a line for every retry";
    clock->advance(5.0);
    ASSERT_TRUE(test::eventually([&] { return logs.count("Cannot accept on") == 2; }));
    // The ten retries at least (a wake-up may come twice for one retry), counted on the next line.
    std::size_t counted = 0;
    for (const auto& line : logs.messages()) {
        const auto at = line.find(" more failed since the last line)");
        if (line.find("Cannot accept on") == std::string::npos || at == std::string::npos) continue;
        counted = std::stoul(line.substr(line.rfind('(', at) + 1));
    }
    EXPECT_GE(counted, 10u) << ::testing::PrintToString(logs.messages());

    restore();
    clock->advance(0.1);
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().peers() == peersBefore + 1; }))
        << "the waiting peer was not taken once descriptors were back";
}

TEST_F(PeerLimitTest, FrameNotCompletedInTimeEndsThePeer) {
    struct Case {
        const char* name;
        bool completesInTime;
    };
    for (const Case& c : {Case{"stalls mid-frame", false}, Case{"completes just in time", true}}) {
        SCOPED_TRACE(c.name);
        ScopedManualClock clock;
        InProcessService service(test::uniqueServiceName());
        service.start();
        const auto frame = test::rawFrame(1, 0, encodeXPCFrame(message({{"x", XPCObject::int64(1)}})).bytes);
        const std::size_t held = TransportBudget::shared().bytesHeld();
        RawPeer peer(socketOf(service.name()));
        peer.send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 20));
        ASSERT_TRUE(service.records().peers.waitForCount(1));
        ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() >= held + 20; }));

        LogCapture logs;
        clock->advance(Connection::kFrameDeadlineSeconds - 0.1);
        EXPECT_TRUE(peer.openAndQuiet());
        if (c.completesInTime) {
            peer.send(std::vector<std::uint8_t>(frame.begin() + 20, frame.end()));
            ASSERT_TRUE(service.records().received.waitForCount(1));
        }
        clock->advance(0.2);
        if (c.completesInTime) {
            EXPECT_TRUE(peer.openAndQuiet());
            EXPECT_EQ(service.records().peerErrors.size(), 0u);
        } else {
            EXPECT_TRUE(peer.closedByService());
            EXPECT_TRUE(logs.contains("a frame was not completed within"));
            ASSERT_TRUE(service.records().peerErrors.waitForCount(1));
            EXPECT_TRUE(service.records().peerErrors.values()[0].is(Error::connectionInvalid()));
        }
    }
}

// Holds the reactor in one callback until released: the reactor busy elsewhere.
class ReactorBlocker final : public IOReactor::Client, public std::enable_shared_from_this<ReactorBlocker> {
public:
    ReactorBlocker() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ReactorBlocker() override { ::close(event_); }
    void block() {
        token_ = IOReactor::shared().add(event_, EPOLLIN, shared_from_this());
        std::uint64_t one = 1;
        ASSERT_EQ(::write(event_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        entered_.get_future().wait();
    }
    void release() {
        released_.set_value();
        IOReactor::shared().remove(token_, event_);
    }
    void onIOReady(IOReactor::Token, std::uint32_t) override {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(event_, &count, sizeof count);
        entered_.set_value();
        released_.get_future().wait();
    }

private:
    int event_;
    IOReactor::Token token_ = 0;
    std::promise<void> entered_, released_;
};

// The rest of a frame that waits in the socket because this side is slow to
// read it is no fault of the peer's: the frame is read once the reactor is free.
TEST_F(PeerLimitTest, AFrameWaitingUnreadInTheSocketIsNotThePeersDelay) {
    ScopedManualClock clock;
    InProcessService service(test::uniqueServiceName());
    service.start();
    const auto frame = test::rawFrame(1, 0, encodeXPCFrame(message({{"x", XPCObject::int64(1)}})).bytes);
    const std::size_t held = TransportBudget::shared().bytesHeld();
    RawPeer peer(socketOf(service.name()));
    peer.send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 20));
    ASSERT_TRUE(service.records().peers.waitForCount(1));
    ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() >= held + 20; }));

    auto blocker = std::make_shared<ReactorBlocker>();
    blocker->block();
    peer.send(std::vector<std::uint8_t>(frame.begin() + 20, frame.end()));
    LogCapture logs;
    clock->advance(Connection::kFrameDeadlineSeconds + 0.1);
    EXPECT_FALSE(logs.contains("a frame was not completed within"));
    blocker->release();
    ASSERT_TRUE(service.records().received.waitForCount(1));
    EXPECT_TRUE(peer.openAndQuiet());
    EXPECT_EQ(service.records().peerErrors.size(), 0u);
}

TEST_F(PeerLimitTest, PeersBeyondACapAreRefused) {
    struct Case {
        const char* name;
        bool perUser;
    };
    for (const Case& c : {Case{"per user", true}, Case{"in all", false}}) {
        SCOPED_TRACE(c.name);
        InProcessService service(test::uniqueServiceName());
        service.start();
        auto capped = limits.saved();
        if (c.perUser) {
            capped.peersPerUser = TransportBudget::shared().peersOf(::geteuid()) + 2;
        } else {
            capped.peers = TransportBudget::shared().peers() + 2;
        }
        limits.set(capped);
        LogCapture logs;
        std::vector<std::shared_ptr<Connection>> clients;
        for (int i = 0; i < 3; ++i) clients.push_back(resumedClient(service.name()));
        EXPECT_TRUE(test::roundTrip(*clients[0], message({})).isMessage());
        EXPECT_TRUE(test::roundTrip(*clients[1], message({})).isMessage());
        EXPECT_TRUE(test::roundTrip(*clients[2], message({})).is(Error::connectionInvalid()));
        EXPECT_TRUE(logs.contains("too many connections"));

        // A place that is given back is taken again.
        clients[0]->cancel();
        ASSERT_TRUE(service.records().peerErrors.waitForCount(1));
        EXPECT_TRUE(test::roundTrip(*resumedClient(service.name()), message({})).isMessage());
        limits.set(limits.saved());
    }
}

// A user connecting and closing in a loop against a full service gets one
// refusal line every few seconds, with a count of the others.
TEST_F(PeerLimitTest, RepeatedRefusalsAreCountedNotLoggedOneByOne) {
    ScopedManualClock clock;
    InProcessService service(test::uniqueServiceName());
    service.start();
    auto capped = limits.saved();
    capped.peersPerUser = TransportBudget::shared().peersOf(::geteuid()) + 1;
    limits.set(capped);
    LogCapture logs;
    auto held = resumedClient(service.name());
    EXPECT_TRUE(test::roundTrip(*held, message({})).isMessage());
    const auto churn = [&](int times) {
        for (int i = 0; i < times; ++i) {
            auto refused = resumedClient(service.name());
            EXPECT_TRUE(test::roundTrip(*refused, message({})).is(Error::connectionInvalid()));
            refused->cancel();
        }
    };
    churn(40);
    EXPECT_EQ(logs.count("too many connections"), 1u);
    clock->advance(5.0);
    churn(1);
    EXPECT_EQ(logs.count("too many connections"), 2u);
    EXPECT_TRUE(logs.contains("(39 more refused since the last line)"));
    limits.set(limits.saved());
}

TEST_F(PeerLimitTest, DescriptorsHeldByStalledPeersCountAgainstTheBudget) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    auto capped = limits.saved();
    const std::size_t base = TransportBudget::shared().descriptorsHeld();
    capped.descriptors = base + 4;
    limits.set(capped);
    LogCapture logs;
    // Each announces a descriptor, passes it and stops: the server holds that descriptor.
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (std::size_t i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<RawPeer>(socketOf(service.name())));
        holders.back()->send(unfinishedFrame(100, 20, 1), 1);
        ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().descriptorsHeld() == base + i + 1; }));
    }
    RawPeer oneTooMany(socketOf(service.name()));
    oneTooMany.send(unfinishedFrame(100, 20, 1), 1);
    EXPECT_TRUE(oneTooMany.closedByService());
    // Said as the budget it is: the peer held one descriptor and a hundred bytes, no memory to speak of.
    EXPECT_TRUE(logs.contains("descriptor budget is spent (1 received descriptors held here)"));
    EXPECT_FALSE(logs.contains("memory budget is spent"));
    for (auto& holder : holders) {
        EXPECT_TRUE(holder->openAndQuiet());
    }
    EXPECT_EQ(TransportBudget::shared().descriptorsHeld(), base + 4);

    // Peers that go give their share back.
    holders.clear();
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().descriptorsHeld() == base; }));
    EXPECT_TRUE(test::roundTrip(*resumedClient(service.name()), message({})).isMessage());
}

TEST_F(PeerLimitTest, SynchronousRequestEndsWithItsReplyOrWithTheConnection) {
    InProcessService service(test::uniqueServiceName());
    service.start();
    auto client = resumedClient(service.name());
    Event reply = client->sendMessageWithReplySync(message({{"n", XPCObject::int64(7)}}));
    ASSERT_TRUE(reply.isMessage()) << reply.description();
    EXPECT_EQ(test::intAt(reply.message(), "n"), 7);

    std::thread canceller([&] {
        service.records().received.waitForCount(2);
        client->cancel();
    });
    Event ended = client->sendMessageWithReplySync(message({{"hang", XPCObject::boolean(true)}}));
    canceller.join();
    EXPECT_TRUE(ended.is(Error::connectionInvalid()));
    EXPECT_TRUE(client->sendMessageWithReplySync(message({})).is(Error::connectionInvalid()));
}

TEST(TransportBudgetPeers, PeerCapsLeaveAPartOfTheDescriptorTableFree) {
    struct Case {
        const char* name;
        std::size_t table, peers, peersPerUser;
        std::size_t all, perUser;
    };
    const std::vector<Case> cases = {
        {"a table of 1024 under generous caps", 1024, 16384, 4096, 896, 448},
        {"a small table keeps at least 64 free", 100, 16384, 4096, 36, 18},
        {"caps lower than the table stay", 1 << 20, 300, 20, 300, 20},
        {"a table with nothing to spare", 64, 16384, 4096, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportBudget budget;
        TransportBudget::Limits limits;
        limits.descriptorTable = c.table;
        limits.peers = c.peers;
        limits.peersPerUser = c.peersPerUser;
        budget.setLimits(limits);
        EXPECT_EQ(budget.peerCap(), c.all);
        EXPECT_EQ(budget.peerCapPerUser(), c.perUser);
    }
}

TEST(TransportBudgetPeers, IdlePeersOfOneProgramLeaveRoomForOtherUsersAndFreeDescriptors) {
    TransportBudget budget;
    TransportBudget::Limits limits;
    limits.descriptorTable = 1024;
    budget.setLimits(limits);
    std::vector<TransportBudget::PeerSlot> slots;
    auto admitAll = [&](uid_t user, std::size_t tries) {
        std::size_t admitted = 0;
        for (std::size_t i = 0; i < tries; ++i) {
            auto slot = budget.admitPeer(user);
            if (!slot.valid()) continue;
            slots.push_back(std::move(slot));
            ++admitted;
        }
        return admitted;
    };
    // 1,088 peers that connect and say nothing, all of one user.
    EXPECT_EQ(admitAll(1000, 1088), 448u);
    // Another user still gets in...
    EXPECT_EQ(admitAll(0, 1088), 448u);
    // ...and what is left of the table stays the process's own.
    EXPECT_EQ(budget.peers(), 896u);
    EXPECT_FALSE(budget.admitPeer(1001).valid());
    slots.erase(slots.begin(), slots.begin() + 10);
    EXPECT_TRUE(budget.admitPeer(1001).valid()) << "peers that left gave their places back";
}

TEST(ResourceLimitsTest, DescriptorLimitIsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = saved;
    lowered.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(fileDescriptorLimit(), 128u);
    EXPECT_EQ(raiseFileDescriptorLimit(), saved.rlim_max);
    EXPECT_EQ(fileDescriptorLimit(), saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// A service whose peers share one queue, as a server of many clients runs them.
class SharedQueueService {
public:
    explicit SharedQueueService(std::string name)
        : name_(std::move(name)),
          queue_(DispatchQueue::make("test.kestovar.peers")),
          listener_(Listener::makeNamed(name_)) {
        listener_->setEventHandler([queue = queue_, peers = peers_](const Event& event) {
            if (!event.isConnection()) return;
            auto peer = event.connection();
            // Listed before it is served, and turned away once the service has closed: a peer
            // served but missed by the cancellation would stay open (and counted) for good.
            std::lock_guard lock(peers->mutex);
            if (peers->closed) return peer->cancel();
            peers->list.push_back(peer);
            std::weak_ptr<Connection> weak = peer;
            peer->setTargetQueue(queue);
            peer->setEventHandler([weak](const Event& e) {
                auto self = weak.lock();
                if (self && e.expectsReply()) self->sendReply(e, e.message());
            });
            peer->resume();
        });
        listener_->resume();
    }
    ~SharedQueueService() {
        listener_->cancel();
        std::lock_guard lock(peers_->mutex);
        peers_->closed = true;
        for (auto& peer : peers_->list) peer->cancel();
    }

private:
    struct Peers {
        std::mutex mutex;
        bool closed = false;
        std::vector<std::shared_ptr<Connection>> list;
    };
    std::string name_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Peers> peers_ = std::make_shared<Peers>();
};

TEST_F(PeerLimitTest, FloodOfHostilePeersLeavesAGoodClientServedWithBoundedThreads) {
    ScopedManualClock clock;
    const std::string name = test::uniqueServiceName();
    SharedQueueService service(name);
    auto good = resumedClient(name);
    ASSERT_TRUE(good->sendMessageWithReplySync(message({})).isMessage());
    const std::size_t peersBefore = TransportBudget::shared().peers();
    const std::size_t descriptorsBefore = TransportBudget::shared().descriptorsHeld();
    const std::size_t bytesBefore = settledBytesHeld();
    const long threadsBefore = testing::processThreadCount();

    constexpr int kPairs = 2000;
    constexpr int kEach = 300;
    struct Kind {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int descriptors;
    };
    const std::vector<Kind> kept{
        {"silent", {}, 0},
        {"half a frame", unfinishedFrame(4096, 100), 0},
        {"holding a descriptor", unfinishedFrame(4096, 100, 1), 1},
    };
    std::vector<std::vector<std::unique_ptr<RawPeer>>> held(kept.size());
    std::atomic<int> running{static_cast<int>(kept.size()) + 1};
    std::vector<std::thread> flooders;
    flooders.emplace_back([&] {
        for (int i = 0; i < kPairs; ++i) RawPeer pair(socketOf(name));  // connect, then close
        --running;
    });
    for (std::size_t k = 0; k < kept.size(); ++k) {
        flooders.emplace_back([&, k] {
            for (int i = 0; i < kEach; ++i) {
                held[k].push_back(std::make_unique<RawPeer>(socketOf(name)));
                if (!kept[k].bytes.empty()) held[k].back()->send(kept[k].bytes, kept[k].descriptors);
            }
            --running;
        });
    }
    int calls = 0;
    long peakThreads = threadsBefore;
    while (running > 0 || calls < 10) {
        Event reply = good->sendMessageWithReplySync(message({{"i", XPCObject::int64(calls)}}));
        ASSERT_TRUE(reply.isMessage()) << "call " << calls << ": " << reply.description();
        ++calls;
        peakThreads = std::max(peakThreads, testing::processThreadCount());
    }
    for (auto& f : flooders) f.join();
    // The flooding threads themselves, and nothing per peer.
    EXPECT_LE(peakThreads, threadsBefore + static_cast<int>(flooders.size()) + 2);
    ASSERT_TRUE(test::eventually(
        [&] { return TransportBudget::shared().peers() == peersBefore + kept.size() * kEach; }));
    // Every unfinished frame read (so its deadline runs): 100 bytes each, and the descriptors.
    const std::size_t heldBytes = bytesBefore + 2 * kEach * 100 + kEach * limits.saved().descriptorCharge;
    // Connections that earlier tests left closing may still give a few bytes back meanwhile; one
    // peer's unfinished frame is 100 bytes.
    auto near = [](std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) < 64; };
    ASSERT_TRUE(test::eventually([&] { return near(TransportBudget::shared().bytesHeld(), heldBytes); }))
        << TransportBudget::shared().bytesHeld() << " bytes held, " << heldBytes << " expected";
    EXPECT_EQ(TransportBudget::shared().descriptorsHeld(), descriptorsBefore + kEach);

    // At the deadline every stalled peer goes; the good client stays and a new one gets in.
    clock->advance(Connection::kFrameDeadlineSeconds);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(kept[k].name);
        for (auto& peer : held[k]) {
            ASSERT_TRUE(peer->closedByService());
        }
    }
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().peers() == peersBefore; }));
    EXPECT_EQ(TransportBudget::shared().descriptorsHeld(), descriptorsBefore);
    EXPECT_TRUE(near(TransportBudget::shared().bytesHeld(), bytesBefore)) << TransportBudget::shared().bytesHeld();
    EXPECT_TRUE(good->sendMessageWithReplySync(message({})).isMessage());
    EXPECT_TRUE(resumedClient(name)->sendMessageWithReplySync(message({})).isMessage());
}

// One user's idle peers fill that user's share and no more: a further peer of that user is turned
// away, while the application, run as another user, connects and is answered.
TEST_F(PeerLimitTest, IdlePeersOfOneUserUpToItsCapLeaveTheApplicationOfAnotherUserServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the application as another user";
    const auto other = test::nobody();
    ASSERT_TRUE(other);
    runtime.openToOthers();
    InProcessService service(test::uniqueServiceName());
    service.listener().setAllowedUser(other->uid);
    service.start();
    constexpr std::size_t kShare = 8;
    auto capped = limits.saved();
    capped.peersPerUser = TransportBudget::shared().peersOf(::geteuid()) + kShare;
    limits.set(capped);

    LogCapture logs;
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (std::size_t i = 0; i < kShare + 4; ++i) idle.push_back(std::make_unique<RawPeer>(socketOf(service.name())));
    ASSERT_TRUE(test::eventually([&] { return logs.contains("too many connections"); }));
    EXPECT_EQ(TransportBudget::shared().peersOf(::geteuid()), capped.peersPerUser);
    EXPECT_TRUE(test::roundTrip(*resumedClient(service.name()), message({})).is(Error::connectionInvalid()))
        << "the flooding user's own next peer is what its flood costs";

    test::ChildProcess application(XPC_TEST_PEER, {"call", service.name()}, test::User{other->uid, other->gid});
    EXPECT_EQ(application.wait(), 0) << "the application of another user is answered";
    EXPECT_EQ(TransportBudget::shared().peersOf(::geteuid()), capped.peersPerUser);
}

}  // namespace
}  // namespace kestovar::xpc
