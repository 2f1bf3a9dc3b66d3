// DNS queries and answers that cross this machine reach the DNS answer cache
// through our nft table and the netfilter log, in a private network namespace
// with a small resolver on the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/platform/netext/nflog/PacketBytes.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extension/dns/DnsCache.h"
#include "extension/program/DnsPacketFeed.h"
#include "platform/netext/nflog/DnsPacketTap.h"
#include "platform/sysext/SystemdUnit.h"
#include "tests/extension/program/PrivateNetwork.h"
#include "tests/support/Eventually.h"

namespace kestovar {
namespace {

using testing::Bytes;
using testing::put16;

// Writes a name as DNS labels, each led by its length, then type and class: "echo.test" becomes 4
// echo 4 test 0. A label must stay within 63 bytes, since larger length bytes mean something else
// in DNS. An empty name gives the closing zero alone.
Bytes question(const std::string& name, std::uint16_t type) {
    Bytes q;
    std::size_t start = 0;
    while (start < name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<std::uint8_t>(dot - start));
        q.insert(q.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    q.push_back(0);
    put16(q, type);
    // Class 1 is IN. Type and class are the last four bytes, which answer() and announcement()
    // count on.
    put16(q, 1);
    return q;
}

// The six words make the 12-byte header: id, flags with recursion desired, one question, and three
// empty record counts. The question therefore starts at offset 12, where the pointer in answer()
// aims.
Bytes query(std::uint16_t id, const std::string& name, std::uint16_t type) {
    Bytes m;
    put16(m, id);
    put16(m, 0x0100);
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put16(m, 0);
    auto q = question(name, type);
    m.insert(m.end(), q.begin(), q.end());
    return m;
}

// The answer to a query: one record of the asked type with `address`.
Bytes answer(const Bytes& asked, const Bytes& address) {
    // Starting from a copy keeps the id and the question equal to those asked, so the reply can be
    // paired with its query.
    Bytes m(asked);
    // Flags 0x8180: a response, recursion desired and available, no error.
    m[2] = 0x81;
    m[3] = 0x80;
    m[7] = 1;  // one answer
    // The type sits big-endian four bytes from the end, so `asked` must end with its question. For
    // an AAAA query the bytes 0x00 0x1c give 28.
    const std::uint16_t type = static_cast<std::uint16_t>(asked[asked.size() - 4] << 8 | asked[asked.size() - 3]);
    // A compression pointer: the two top bits mark it, and the rest, 0x00c, is offset 12, the name
    // in the question.
    put16(m, 0xc00c);
    put16(m, type);
    put16(m, 1);
    // The TTL is 32 bits wide, written as two halves: 0 and 60 make 60 seconds.
    put16(m, 0);
    put16(m, 60);
    put16(m, static_cast<std::uint16_t>(address.size()));
    m.insert(m.end(), address.begin(), address.end());
    return m;
}

// A multicast DNS announcement: id 0, no question, one A record per entry.
struct Announced {
    std::string name;
    Bytes address;
    // Only the low half of the record's 32-bit TTL; announcement() writes the high half as 0. A
    // value of 0 is a goodbye.
    std::uint16_t ttl;
};
Bytes announcement(const std::vector<Announced>& records) {
    Bytes m;
    // The header words: id, flags for an authoritative response, no question, then the record
    // count. The cast to int gives the braced list the single element type it needs.
    for (std::uint16_t word : {0, 0x8400, 0, static_cast<int>(records.size()), 0, 0})
        put16(m, static_cast<std::uint16_t>(word));
    for (const auto& record : records) {
        auto named = question(record.name, 1);
        // Drops the type and class that question() appended; the record writes its own, with the
        // cache-flush bit in the class.
        named.resize(named.size() - 4);  // the name alone
        m.insert(m.end(), named.begin(), named.end());
        put16(m, 1);
        put16(m, 0x8001);  // IN, flush the cache
        put16(m, 0);
        put16(m, record.ttl);
        put16(m, static_cast<std::uint16_t>(record.address.size()));
        m.insert(m.end(), record.address.begin(), record.address.end());
    }
    return m;
}

// DNS over TCP puts a two-byte length before each message; the length does not count itself.
Bytes framed(const Bytes& message) {
    Bytes f;
    put16(f, static_cast<std::uint16_t>(message.size()));
    f.insert(f.end(), message.begin(), message.end());
    return f;
}

// Port 0 lets the kernel choose a free one at bind; the caller then reads it back with
// getsockname.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

using testing::eventually;

// Multicast sent on the namespace's loopback comes back to its members there.
bool loopbackCarriesMulticast() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the flags first and adds one bit, because SIOCSIFFLAGS sets the whole word: writing
    // IFF_MULTICAST alone would take the interface down.
    const bool set = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                     (request.ifr_flags |= IFF_MULTICAST, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    return set;
}

// Gives nothing both for an address without a name and for text that is no address, so a mistyped
// address would also satisfy a check that expects no name.
std::optional<std::string> nameOf(DnsCache& cache, const char* address) {
    auto ip = IPAddress::fromString(address);
    return ip ? cache.hostName(*ip) : std::nullopt;
}

class DnsThroughNetfilterLog : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the netfilter log and nft need root: run the test as root";
        if (!network.ready()) GTEST_SKIP() << "cannot make a private network namespace";
    }
    // Table and group come from the process id, so test processes running side by side rarely
    // share a group: pid 41234 gives group 21234. Repeated calls agree, which the last check of
    // the test needs to find the table by name.
    DnsLogRules rules() const {
        DnsLogRules r;
        r.table = "kestovar_test_" + std::to_string(::getpid());
        r.group = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
        return r;
    }
    program_test::PrivateNetwork network;
    DnsCache cache;
};

TEST_F(DnsThroughNetfilterLog, AnAnswerToAQueryNamesTheAddressTheAskerWillReach) {
    DnsPacketTap tap(rules());
    // The tap must run before the first packet is sent, or the query would go unseen and its
    // answer would name nothing.
    ASSERT_FALSE(tap.start(DnsPacketFeed(cache)));

    // UDP: a resolver on port 53 answers one query; an unsolicited answer names nothing.
    const int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto at53 = loopback(53);
    ASSERT_EQ(::bind(resolver, reinterpret_cast<sockaddr*>(&at53), sizeof at53), 0);
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const Bytes asked = query(0x1234, "echo.test", 1);
    ASSERT_EQ(::sendto(client, asked.data(), asked.size(), 0, reinterpret_cast<sockaddr*>(&at53), sizeof at53),
              static_cast<ssize_t>(asked.size()));
    std::uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // `from` receives the port the kernel gave the client when it sent; the reply has to go back
    // there.
    const ssize_t n = ::recvfrom(resolver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_GT(n, 0);
    const Bytes reply = answer(Bytes(buffer, buffer + n), {10, 9, 8, 7});
    ::sendto(resolver, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    ASSERT_EQ(::recv(client, buffer, sizeof buffer, 0), static_cast<ssize_t>(reply.size()));

    // This socket has asked nothing. The forged answer still comes from the real resolver's port
    // 53, so the absent query is what sets it apart.
    const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto strangerAddress = loopback(0);
    ::bind(stranger, reinterpret_cast<sockaddr*>(&strangerAddress), sizeof strangerAddress);
    socklen_t length = sizeof strangerAddress;
    ::getsockname(stranger, reinterpret_cast<sockaddr*>(&strangerAddress), &length);
    const Bytes forged = answer(query(0x4321, "forged.test", 1), {10, 6, 6, 6});
    ::sendto(resolver, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&strangerAddress), length);
    ASSERT_EQ(::recv(stranger, buffer, sizeof buffer, 0), static_cast<ssize_t>(forged.size()));

    // Receipt by the client does not mean the log has delivered its copy yet, hence the polling.
    EXPECT_TRUE(eventually([&] { return nameOf(cache, "10.9.8.7") == "echo.test"; }))
        << "seen " << tap.counters().packets << " packet(s)";

    // TCP: a framed query and its framed answer, over a stream.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // TCP and UDP ports are separate, so this bind works while the resolver still holds UDP port
    // 53.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at53), sizeof at53), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int streamClient = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the handshake from the listen backlog, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(::connect(streamClient, reinterpret_cast<sockaddr*>(&at53), sizeof at53), 0);
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const Bytes streamAsked = query(0x0707, "six.test", 28);
    const Bytes streamQuery = framed(streamAsked);
    ASSERT_EQ(::send(streamClient, streamQuery.data(), streamQuery.size(), 0), static_cast<ssize_t>(streamQuery.size()));
    // A stream may hand over a message in pieces; MSG_WAITALL waits for the full length.
    ASSERT_EQ(::recv(served, buffer, streamQuery.size(), MSG_WAITALL), static_cast<ssize_t>(streamQuery.size()));
    // The answer is built from the unframed query, as answer() patches header bytes by their
    // offset, and is framed last.
    const Bytes streamReply = framed(answer(streamAsked, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
    ::send(served, streamReply.data(), streamReply.size(), 0);
    ASSERT_EQ(::recv(streamClient, buffer, streamReply.size(), MSG_WAITALL), static_cast<ssize_t>(streamReply.size()));
    EXPECT_TRUE(eventually([&] { return nameOf(cache, "fd00::7") == "six.test"; }));
    // Checked only now, after a later answer has been named, so that a forged packet still on its
    // way is not mistaken for one ignored.
    EXPECT_FALSE(nameOf(cache, "10.6.6.6")) << "an answer to no query seen names nothing";
    for (int fd : {resolver, client, stranger, listener, streamClient, served}) ::close(fd);

    // Multicast DNS: announcements come unasked to the group address; they name local hosts only.
    ASSERT_TRUE(loopbackCarriesMulticast());
    const int responder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(responder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    auto at5353 = loopback(5353);
    ASSERT_EQ(::bind(responder, reinterpret_cast<sockaddr*>(&at5353), sizeof at5353), 0);
    in_addr viaLoopback{htonl(INADDR_LOOPBACK)};
    // Sends the group's datagrams out through the loopback, where the member joins, instead of
    // leaving the interface to routing.
    ASSERT_EQ(::setsockopt(responder, IPPROTO_IP, IP_MULTICAST_IF, &viaLoopback, sizeof viaLoopback), 0);
    sockaddr_in group = loopback(5353);
    group.sin_addr.s_addr = inet_addr("224.0.0.251");
    const int member = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Bound to the group address, this socket receives what is sent to the group and not unicast
    // to port 5353.
    ASSERT_EQ(::bind(member, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
    ip_mreq membership{group.sin_addr, viaLoopback};
    ASSERT_EQ(::setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
    // And a program that sends itself an "announcement" from port 5353, to its own loopback socket.
    const int forgedTo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto ownAddress = loopback(0);
    ::bind(forgedTo, reinterpret_cast<sockaddr*>(&ownAddress), sizeof ownAddress);
    socklen_t ownLength = sizeof ownAddress;
    ::getsockname(forgedTo, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength);

    // Receiving each datagram before returning leaves nothing queued to upset the next length
    // check. A failed ASSERT here leaves the lambda, not the test.
    const auto send = [&](const std::vector<Announced>& records, int to, const sockaddr_in& address) {
        const Bytes message = announcement(records);
        ::sendto(responder, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
        ASSERT_EQ(::recv(to, buffer, sizeof buffer, 0), static_cast<ssize_t>(message.size()));
    };
    const auto announce = [&](const std::vector<Announced>& records) { send(records, member, group); };
    send({{"foo.local", {10, 5, 5, 6}, 120}, {"foo.local", {10, 9, 8, 7}, 120}}, forgedTo, ownAddress);
    announce({{"printer.local", {10, 5, 5, 5}, 120}, {"www.bank.test", {10, 6, 6, 8}, 120}});
    EXPECT_TRUE(eventually([&] { return nameOf(cache, "10.5.5.5") == "printer.local"; }));
    EXPECT_FALSE(nameOf(cache, "10.6.6.8")) << "an announcement names no Internet host";
    EXPECT_FALSE(nameOf(cache, "10.5.5.6")) << "an answer from port 5353 to no group is no announcement";
    // Announced on the group, a new name for an address a resolver named stays second to that name.
    announce({{"echo.local", {10, 9, 8, 7}, 120}, {"scanner.local", {10, 5, 5, 7}, 120}});
    // scanner.local serves as the marker: it follows echo.local in the same message, so its
    // arrival gives the next check its meaning.
    EXPECT_TRUE(eventually([&] { return nameOf(cache, "10.5.5.7") == "scanner.local"; }));
    EXPECT_EQ(nameOf(cache, "10.9.8.7"), "echo.test");
    announce({{"printer.local", {10, 5, 5, 5}, 0}});
    EXPECT_TRUE(eventually([&] { return !nameOf(cache, "10.5.5.5"); })) << "a goodbye forgets the name";
    for (int fd : {responder, member, forgedTo}) ::close(fd);

    // Stopping takes the table away.
    tap.stop();
    EXPECT_NE(runAndWait("/usr/sbin/nft", {"list", "table", "inet", rules().table}), 0);
}

}  // namespace
}  // namespace kestovar
