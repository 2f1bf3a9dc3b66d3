/*
 * Turns the snapshot of one open socket into a map entry and, when the socket counts as a flow, a
 * new-flow event. The TCP state settles both whether there is a flow and which handshake and FIN
 * bits it has; those bits then correct the byte counts. The owner must be complete, its reported
 * mark included, before the event copies it.
 */
#include "platform/netext/kernel/AdoptedSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/netext/kernel/KernelFlowSource.h"

namespace kestovar {
namespace {

// The kernel's TCP states a socket found open may be in (sock_diag's numbers).
enum AdoptedTcpState : std::uint8_t {
    adoptedTcpEstablished = 1,
    adoptedTcpSynSent = 2,
    adoptedTcpFinWait1 = 4,
    adoptedTcpFinWait2 = 5,
    adoptedTcpClose = 7,
    adoptedTcpCloseWait = 8,
    adoptedTcpLastAck = 9,
    adoptedTcpClosing = 11,
};

// What the programs' state tracer would have noted by now; nothing for a state that is no flow.
std::optional<std::uint8_t> adoptedTcpBits(std::uint8_t state) {
    // Zero bits is still a flow, one whose SYN is unanswered, unlike nullopt. A FIN of our own
    // counts only once acknowledged, so FIN_WAIT1 looks like an established connection.
    switch (state) {
    case adoptedTcpSynSent: return 0;
    case adoptedTcpEstablished:
    case adoptedTcpFinWait1: return KV_TCP_SYN_ACKED;
    case adoptedTcpFinWait2: return KV_TCP_SYN_ACKED | KV_TCP_OWN_FIN_ACKED;
    case adoptedTcpCloseWait:
    case adoptedTcpLastAck:
    case adoptedTcpClosing: return KV_TCP_SYN_ACKED | KV_TCP_PEER_FIN;
    default: return std::nullopt;
    }
}

std::uint64_t adoptedBootNanoseconds(std::uint64_t ticks) {
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    // Dividing first keeps the product small: at 100 ticks a second a tick is 10,000,000 ns, so
    // 250 ticks give 2,500,000,000. If sysconf fails, 100 is assumed.
    return ticks * (1'000'000'000ull / static_cast<std::uint64_t>(perSecond > 0 ? perSecond : 100));
}

bool adoptedMappedIPv4(const std::array<std::uint8_t, 16>& address) {
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

// The zero check keeps an unsigned count from wrapping to a huge value.
std::uint64_t lessOne(std::uint64_t count, bool flag) { return flag && count > 0 ? count - 1 : count; }

}  // namespace

std::optional<AdoptedSocket> adoptedSocket(const OpenSocket& open) {
    const bool tcp = open.protocol == IPPROTO_TCP;
    const auto bits = tcp ? adoptedTcpBits(open.state) : std::nullopt;
    // Without a handshake to go by, a non-TCP socket is a flow once it has a remote port.
    const bool flow = tcp ? bits.has_value() && !open.accepted : open.remotePort != 0;
    // A TCP socket never connected may be yet; one listening or accepted will not.
    if (tcp && !flow && open.state != adoptedTcpClose) return std::nullopt;

    AdoptedSocket adopted;
    kv_sock_owner& owner = adopted.entry.owner;
    owner.start_time_ns = adoptedBootNanoseconds(open.holder.startTicks);
    owner.cgroup_id = open.holder.cgroupId;
    owner.exe_dev = kernelDeviceNumber(open.holder.exeDevice);
    owner.exe_ino = open.holder.exeInode;
    owner.pid = owner.tgid = static_cast<std::uint32_t>(open.holder.pid);
    owner.uid = open.holder.uid;
    owner.reported = flow ? 1 : 0;
    kv_flow_bytes& bytes = adopted.entry.bytes;
    bytes.family = static_cast<std::uint8_t>(open.family);
    bytes.protocol = static_cast<std::uint8_t>(open.protocol);
    std::memcpy(bytes.remote_addr, open.remote.data(), 16);
    bytes.remote_port = open.remotePort;
    // An unconnected socket gets an entry but no event; its local address, port and counts stay
    // zero.
    if (!flow) return adopted;

    // A connected socket's own address is the one its packets carry.
    std::memcpy(bytes.local_addr, open.local.data(), 16);
    bytes.local_port = open.localPort;
    if (tcp) {
        bytes.tcp_state = *bits;
        bytes.bytes_in = lessOne(open.bytesReceived, *bits & KV_TCP_PEER_FIN);
        // SYN and FIN each take up one sequence number. In FIN_WAIT2, 1002 acknowledged bytes
        // become 1000.
        bytes.bytes_out = lessOne(lessOne(open.bytesAcked, *bits & KV_TCP_SYN_ACKED), *bits & KV_TCP_OWN_FIN_ACKED);
    }

    kv_event& event = adopted.newFlow.emplace();
    event.kind = KV_EVENT_NEW_FLOW;
    event.protocol = static_cast<std::uint32_t>(open.protocol);
    event.cookie = open.cookie;
    event.netns_cookie = open.netnsCookie;
    event.owner = owner;
    event.socket_family = static_cast<std::uint8_t>(open.family);
    event.socket_type = tcp ? SOCK_STREAM : SOCK_DGRAM;
    event.remote_port = open.remotePort;
    event.local_port = open.localPort;
    // As the programs send it: an IPv4-mapped peer of an IPv6 socket as IPv4.
    if (open.family == AF_INET6 && adoptedMappedIPv4(open.remote)) {
        // Only the event is rewritten, to the last 4 of the 16 bytes; socket_family stays AF_INET6
        // and the entry keeps the mapped form.
        event.family = AF_INET;
        std::memcpy(event.remote_addr, open.remote.data() + 12, 4);
        // A local address that is not mapped has no IPv4 form, so it stays zero.
        if (adoptedMappedIPv4(open.local)) std::memcpy(event.local_addr, open.local.data() + 12, 4);
    } else {
        event.family = static_cast<std::uint8_t>(open.family);
        std::memcpy(event.remote_addr, open.remote.data(), 16);
        std::memcpy(event.local_addr, open.local.data(), 16);
    }
    return adopted;
}

}  // namespace kestovar
