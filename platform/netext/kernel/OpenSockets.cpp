/*
 * Takes a snapshot of a cgroup's sockets by joining two views on the socket inode. The first pass
 * walks the processes under the folder and records which process holds each inode, and one process
 * for each network namespace met. The second enters those namespaces, dumps their TCP and UDP
 * sockets over netlink and keeps those whose inode has a recorded holder. Processes come and go
 * meanwhile, so what cannot be read is skipped rather than reported, and the result may lack
 * sockets. Accepted connections are marked last, once a namespace's listeners are all known.
 */
#include "platform/netext/kernel/OpenSockets.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/netext/kernel/SocketDestroyer.h"
#include "platform/process/ProcessTable.h"

namespace kestovar {
namespace {

constexpr std::uint8_t openSocketListenState = 10;  // TCP_LISTEN

// Gives 0 when the path cannot be read, which the namespace pass below takes as "no namespace to
// visit".
std::uint64_t inodeOf(const std::filesystem::path& path) {
    struct ::stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
}

// Every process of the folder and the folders below it, with its folder's id.
std::vector<std::pair<pid_t, std::uint64_t>> processesOfCgroup(const std::filesystem::path& cgroup) {
    std::vector<std::pair<pid_t, std::uint64_t>> found;
    const auto readFolder = [&](const std::filesystem::path& folder) {
        std::ifstream procs(folder / "cgroup.procs");
        // Read once per folder and shared by all its processes. A folder that vanished or cannot
        // be read simply adds no processes.
        const std::uint64_t id = inodeOf(folder);
        for (pid_t pid = 0; procs >> pid;) found.emplace_back(pid, id);
    };
    readFolder(cgroup);
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    // Folders can be removed during the walk. With the error_code forms a failed step ends the
    // loop and keeps what was found, where a plain ++it would throw.
    for (std::filesystem::recursive_directory_iterator it(cgroup, options, error), end; !error && it != end;
         it.increment(error))
        if (it->is_directory(error)) readFolder(it->path());
    return found;
}

// The inodes of the sockets among the process's open files.
std::vector<std::uint64_t> socketInodesOf(pid_t pid) {
    std::vector<std::uint64_t> inodes;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's own error: a descriptor closed between listing and reading
        // skips that one link, not the rest of the folder.
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        constexpr std::string_view prefix = "socket:[";
        if (unreadable || !target.starts_with(prefix) || !target.ends_with(']')) continue;
        std::uint64_t inode = 0;
        // For "socket:[48213]" the prefix is 8 characters long, so first points at the 4 and last
        // at the closing bracket. Parsing has to stop exactly at the bracket, which gives 48213; a
        // stray letter before it drops the link.
        const char* first = target.data() + prefix.size();
        const char* last = target.data() + target.size() - 1;
        if (std::from_chars(first, last, inode).ptr == last) inodes.push_back(inode);
    }
    return inodes;
}

std::optional<SocketHolder> holderInfo(const ProcessTable& table, pid_t pid, std::uint64_t cgroupId) {
    const auto startTicks = table.startTicks(pid);
    // The start time is the one thing required: without it the process is taken as gone and gets
    // no holder. The other fields keep 0 or an empty name when they cannot be read.
    if (!startTicks) return std::nullopt;
    SocketHolder holder;
    holder.pid = pid;
    holder.startTicks = *startTicks;
    holder.cgroupId = cgroupId;
    holder.uid = table.uid(pid).value_or(0);
    holder.name = table.name(pid).value_or("");
    struct ::stat exe {};
    // stat() follows the link, so the device and inode are those of the program file itself, not
    // of the entry in /proc.
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &exe) == 0) {
        holder.exeDevice = static_cast<std::uint64_t>(exe.st_dev);
        holder.exeInode = static_cast<std::uint64_t>(exe.st_ino);
    }
    return holder;
}

// A sock_diag socket made inside the network namespace of `pid` (on a thread of its own, which
// goes there and ends), or -1.
int diagSocketInNamespaceOf(pid_t pid) {
    const int target = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return -1;
    int fd = -1;
    // setns() moves just the calling thread, so a short-lived thread spares the caller a trip
    // there and back. The socket stays bound to the namespace it was made in and can be used from
    // any thread afterwards. Joining before fd is read makes the capture by reference sound.
    std::thread([&] {
        if (::setns(target, CLONE_NEWNET) == 0) fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    }).join();
    ::close(target);
    return fd;
}

// The stack's byte counts and how long it has been idle, from a TCP socket's
// INET_DIAG_INFO (older kernels' shorter tcp_info: none).
struct TcpCounts {
    std::uint64_t acked = 0, received = 0;
    std::uint32_t idleMilliseconds = 0;
};

std::optional<TcpCounts> tcpCounts(const nlmsghdr& reply) {
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(&reply));
    // Cannot wrap below zero, because dumpSockets() drops replies too short for an inet_diag_msg
    // before handing them on. The attributes start right after that message.
    auto length = static_cast<unsigned>(reply.nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        const std::size_t size = RTA_PAYLOAD(attribute);
        // tcp_info has grown at its end over time. The payload must reach through
        // tcpi_bytes_received, which lies after tcpi_bytes_acked, or the counts would be read as
        // zeros that look real.
        if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t)) return std::nullopt;
        tcp_info info{};
        // Copies no more than both sides have: a longer struct from a newer kernel is cut, and a
        // shorter one leaves the tail zero. If data was last sent 900 ms ago and last received 40
        // ms ago, the idle time below is 40.
        std::memcpy(&info, RTA_DATA(attribute), std::min(size, sizeof info));
        // Both start at the connection's establishment: the later of the two moves is its last.
        return TcpCounts{info.tcpi_bytes_acked, info.tcpi_bytes_received,
                         std::min(info.tcpi_last_data_sent, info.tcpi_last_data_recv)};
    }
    return std::nullopt;
}

// Every socket of one family and protocol in the diagnostic socket's namespace.
void dumpSockets(int fd, int family, int protocol, const std::function<void(const nlmsghdr&)>& each) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    // Asks for sockets in every state. Listeners have to be among them, since openSocketsOf()
    // tells accepted connections by their ports.
    message.request.idiag_states = ~0u;
    // Extensions are requested by bit, counted from 1: INET_DIAG_INFO is 2, so its bit is 1 << 1.
    // Without it the replies carry no tcp_info.
    if (protocol == IPPROTO_TCP) message.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return;
    // One datagram packs many replies, and a dump may take several datagrams. The alignment lets
    // the buffer be read as netlink headers in place.
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0) return;
        auto remaining = static_cast<unsigned>(size);
        for (auto* reply = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(reply, remaining);
             reply = NLMSG_NEXT(reply, remaining)) {
            // The end of the dump and a refusal by the kernel are treated alike: the callback has
            // seen whatever came before.
            if (reply->nlmsg_type == NLMSG_DONE || reply->nlmsg_type == NLMSG_ERROR) return;
            // Guards the callback and tcpCounts(), which both read an inet_diag_msg without
            // checking the length again.
            if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            each(*reply);
        }
    }
}

}  // namespace

std::vector<OpenSocket> openSocketsOf(const std::filesystem::path& cgroup) {
    const ProcessTable table;
    // The holder of each socket (the earliest started of them) and one process per namespace.
    std::unordered_map<std::uint64_t, SocketHolder> holders;
    std::map<std::uint64_t, pid_t> namespaces;  // by the namespace's inode
    for (const auto& [pid, cgroupId] : processesOfCgroup(cgroup)) {
        const auto inodes = socketInodesOf(pid);
        // A process without sockets is left out early, so a namespace is visited only if some
        // process in it holds one.
        if (inodes.empty()) continue;
        const auto holder = holderInfo(table, pid, cgroupId);
        if (!holder) continue;
        for (const auto inode : inodes) {
            // A socket shared across a fork shows up under several processes. If one started at
            // tick 500 is stored and one from tick 300 follows, the latter replaces it; on equal
            // ticks the first one found stays.
            const auto [at, added] = holders.emplace(inode, *holder);
            if (!added && holder->startTicks < at->second.startTicks) at->second = *holder;
        }
        // Any process of the namespace serves as the way in, so the first one found is kept.
        if (const auto netns = inodeOf("/proc/" + std::to_string(pid) + "/ns/net")) namespaces.emplace(netns, pid);
    }

    std::vector<OpenSocket> sockets;
    for (const auto& [netns, pid] : namespaces) {
        const int fd = diagSocketInNamespaceOf(pid);
        // The chosen process may have ended since the first pass; its namespace is then skipped.
        if (fd < 0) continue;
        const std::uint64_t netnsCookie = socketNetnsCookie(fd);
        // Marks where this namespace's sockets begin in the shared result, so the last loop
        // compares them with their own listeners only.
        const std::size_t first = sockets.size();
        std::set<std::uint16_t> listeningPorts;
        for (const int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
            for (const int family : {AF_INET, AF_INET6}) {
                dumpSockets(fd, family, protocol, [&](const nlmsghdr& reply) {
                    const auto& message = *static_cast<const inet_diag_msg*>(NLMSG_DATA(&reply));
                    // Comes before the holder check, so a listener held by a process outside the
                    // cgroup still counts for connections accepted from it.
                    if (protocol == IPPROTO_TCP && message.idiag_state == openSocketListenState)
                        listeningPorts.insert(ntohs(message.id.idiag_sport));
                    const auto holder = holders.find(message.idiag_inode);
                    // Inode 0 means no open file stands behind the socket, as with one in
                    // TIME_WAIT.
                    if (message.idiag_inode == 0 || holder == holders.end()) return;
                    OpenSocket socket;
                    // The kernel hands the 64-bit cookie over as two 32-bit words, low word first:
                    // words 5 and 1 make 4294967301. SocketDestroyer::destroy() splits it the same
                    // way.
                    socket.cookie = static_cast<std::uint64_t>(message.id.idiag_cookie[0]) |
                                    (static_cast<std::uint64_t>(message.id.idiag_cookie[1]) << 32);
                    socket.netnsCookie = netnsCookie;
                    socket.family = message.idiag_family;
                    socket.protocol = protocol;
                    socket.state = message.idiag_state;
                    std::memcpy(socket.local.data(), message.id.idiag_src, 16);
                    std::memcpy(socket.remote.data(), message.id.idiag_dst, 16);
                    socket.localPort = ntohs(message.id.idiag_sport);
                    socket.remotePort = ntohs(message.id.idiag_dport);
                    socket.holder = holder->second;
                    if (protocol == IPPROTO_TCP)
                        if (const auto counts = tcpCounts(reply)) {
                            socket.bytesAcked = counts->acked;
                            socket.bytesReceived = counts->received;
                            socket.idleMilliseconds = counts->idleMilliseconds;
                        }
                    sockets.push_back(socket);
                });
            }
        }
        ::close(fd);
        // Waits for all four dumps, because a listener may be reported after its connections, and
        // an IPv6 listener can accept IPv4 ones. With a listener on port 443, an established
        // socket with local port 443 is marked accepted and one with local port 51000 is not.
        // Addresses are not compared.
        for (std::size_t i = first; i < sockets.size(); ++i)
            sockets[i].accepted = sockets[i].protocol == IPPROTO_TCP && sockets[i].state != openSocketListenState &&
                                  listeningPorts.count(sockets[i].localPort) > 0;
    }
    return sockets;
}

}  // namespace kestovar
