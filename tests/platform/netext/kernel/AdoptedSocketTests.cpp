// What a socket found open at start becomes, without the kernel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "platform/netext/kernel/AdoptedSocket.h"
#include "platform/netext/kernel/KernelFlowEvent.h"
#include "platform/netext/kernel/KernelFlowSource.h"

namespace kestovar {
namespace {

// Baseline for both tests: a connected IPv4 socket with a fully described holder. The caller picks
// the TCP state and the two byte counters, then changes single fields to form its case.
OpenSocket openTcp(std::uint8_t state, std::uint64_t acked, std::uint64_t received) {
    OpenSocket open;
    open.cookie = 77;
    open.netnsCookie = 5;
    open.family = AF_INET;
    open.protocol = IPPROTO_TCP;
    open.state = state;
    open.local = {10, 77, 0, 1};
    // Ports are in host byte order, as the endpoint descriptions below show them unchanged, while
    // the addresses are plain bytes in written order.
    open.localPort = 40000;
    open.remote = {10, 77, 0, 2};
    open.remotePort = 7707;
    open.bytesAcked = acked;
    open.bytesReceived = received;
    open.holder.pid = 4321;
    open.holder.startTicks = 1234;
    open.holder.uid = 1000;
    open.holder.exeDevice = makedev(8, 17);
    open.holder.exeInode = 99;
    open.holder.cgroupId = 555;
    open.holder.name = "client";
    return open;
}

TEST(AdoptedSocketTest, TcpSocketsBecomeFlowsWithThePayloadTheStackCounted) {
    struct Case {
        const char* name;
        std::uint8_t state;
        bool accepted;
        std::uint64_t acked, received;
        // There are three outcomes: nothing, an entry alone, or an entry with a new flow. A flow
        // never comes without an entry; the fields after these two are compared only when there is
        // a flow.
        bool entry, flow;
        std::uint8_t bits;
        std::uint64_t out, in;
    };
    // With the own FIN acked, 102 acked bytes less SYN and FIN leave 100; while it is only sent,
    // 101 less the SYN gives the same 100. The peer's FIN takes 21 received bytes to 20. A
    // connecting socket has nothing acked, so 0 must stay 0 and not wrap below zero.
    const Case cases[] = {
        // The SYN is counted among the acked bytes, the FINs among both.
        {"established", 1, false, 301, 300, true, true, KV_TCP_SYN_ACKED, 300, 300},
        {"connecting", 2, false, 0, 0, true, true, 0, 0, 0},
        {"own FIN sent", 4, false, 101, 50, true, true, KV_TCP_SYN_ACKED, 100, 50},
        {"own FIN acked", 5, false, 102, 50, true, true, KV_TCP_SYN_ACKED | KV_TCP_OWN_FIN_ACKED, 100, 50},
        {"peer's FIN in", 8, false, 11, 21, true, true, KV_TCP_SYN_ACKED | KV_TCP_PEER_FIN, 10, 20},
        {"never connected: its maker is known for its connect", 7, false, 0, 0, true, false, 0, 0, 0},
        {"accepted", 1, true, 301, 300, false, false, 0, 0, 0},
        {"listening", 10, false, 0, 0, false, false, 0, 0, 0},
        {"time-wait", 6, false, 0, 0, false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto open = openTcp(c.state, c.acked, c.received);
        // Accepted sockets carry the same state and counters as the first row, so this flag alone
        // must keep them out.
        open.accepted = c.accepted;
        const auto adopted = adoptedSocket(open);
        ASSERT_EQ(adopted.has_value(), c.entry);
        if (!adopted) continue;
        const kv_sock_owner& owner = adopted->entry.owner;
        // The owner entry records whether a flow was already made from this socket, so it has to
        // agree with newFlow.
        EXPECT_EQ(owner.reported, c.flow ? 1u : 0u);
        EXPECT_EQ(owner.tgid, 4321u);
        EXPECT_EQ(startTimeTicks(owner.start_time_ns), 1234u) << "the holder's start time, as the kernel's";
        // The kernel packs major and minor numbers differently from the dev_t that stat() returns,
        // so the entry holds the converted number. The flow checked further down must give the
        // original makedev(8, 17) back.
        EXPECT_EQ(owner.exe_dev, kernelDeviceNumber(makedev(8, 17)));
        EXPECT_EQ(owner.exe_ino, 99u);
        EXPECT_EQ(owner.cgroup_id, 555u);
        EXPECT_EQ(owner.uid, 1000u) << "the holder's user";
        ASSERT_EQ(adopted->newFlow.has_value(), c.flow);
        if (!c.flow) {
            // The socket came with local port 40000, yet the entry must leave it at 0 when no flow
            // is made.
            EXPECT_EQ(adopted->entry.bytes.local_port, 0) << "its packets will name its local end";
            continue;
        }
        EXPECT_EQ(adopted->entry.bytes.tcp_state, c.bits);
        EXPECT_EQ(adopted->entry.bytes.bytes_out, c.out);
        EXPECT_EQ(adopted->entry.bytes.bytes_in, c.in);
        // The path is supplied by the caller; the process, device and endpoints checked next come
        // from the adopted flow itself.
        const auto flow = socketFlowFor(*adopted->newFlow, "/usr/bin/client");
        EXPECT_EQ(flow->socketCookie(), 77u);
        EXPECT_EQ(flow->sourceProcess().pid, 4321);
        EXPECT_EQ(flow->sourceProcess().executable, (ExecutableFile{makedev(8, 17), 99}))
            << "the file its holder runs, as stat() names it";
        EXPECT_EQ(flow->socketType(), SOCK_STREAM);
        ASSERT_TRUE(flow->remoteEndpoint());
        EXPECT_EQ(flow->remoteEndpoint()->description(), "10.77.0.2:7707");
        ASSERT_TRUE(flow->localEndpoint());
        EXPECT_EQ(flow->localEndpoint()->description(), "10.77.0.1:40000");
    }
}

TEST(AdoptedSocketTest, UdpSocketsAreFlowsOnceConnectedAndNameAMappedPeerAsIPv4) {
    // State 1 also stands for a connected UDP socket. The zero counters do not matter here, as no
    // byte counts are checked.
    OpenSocket open = openTcp(1, 0, 0);
    open.protocol = IPPROTO_UDP;
    open.family = AF_INET6;
    open.local = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 1};
    open.remote = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 77, 0, 2};
    const auto connected = adoptedSocket(open);
    ASSERT_TRUE(connected && connected->newFlow);
    const auto flow = socketFlowFor(*connected->newFlow, "");
    EXPECT_EQ(flow->socketFamily(), AF_INET);
    EXPECT_EQ(flow->socketType(), SOCK_DGRAM);
    EXPECT_EQ(flow->remoteEndpoint()->description(), "10.77.0.2:7707");
    EXPECT_EQ(flow->localEndpoint()->description(), "10.77.0.1:40000");
    EXPECT_EQ(connected->entry.bytes.family, AF_INET6) << "the entry keeps the socket's own form";
    EXPECT_EQ(std::memcmp(connected->entry.bytes.remote_addr, open.remote.data(), 16), 0);

    // The same socket without a peer. As with the never connected TCP row, the holder is still
    // entered, but no flow is made and the entry stays unreported.
    open.state = 7;
    open.remote = {};
    open.remotePort = 0;
    const auto unconnected = adoptedSocket(open);
    ASSERT_TRUE(unconnected);
    EXPECT_FALSE(unconnected->newFlow) << "a socket that sends by address becomes a flow at its next send";
    EXPECT_EQ(unconnected->entry.owner.reported, 0u);
}

}  // namespace
}  // namespace kestovar
