/*
 * Speaks nf_tables netlink through libmnl to make and delete the DNS logging table without running
 * nft. The add helpers each queue one message in an NftTransaction, and its run() sends the batch
 * and waits for one answer per queued step. A table made here is owned by the socket that made it,
 * so install() keeps that socket open in socket_ and remove() closes it. The sequence counter
 * lives in DnsLogTable and runs on from one transaction to the next.
 */
#include "platform/netext/nflog/DnsLogTable.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

namespace kestovar {
namespace {

// Letters, digits and underscore only, 1 to 64 of them. The name is checked before a socket is
// opened.
bool isNftTableName(const std::string& name) {
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// One nf_tables transaction: the messages between a batch's begin and end,
// each with the step it stands for, so that a refusal can be named.
class NftTransaction {
  public:
    // libmnl wants the buffer twice as large as the batch limit, because the message that crosses
    // the limit is still written whole. The batch begin message has to come first, so it is queued
    // here.
    explicit NftTransaction(std::uint32_t& sequence)
        : sequence_(sequence), buffer_(MNL_SOCKET_BUFFER_SIZE * 2), batch_(mnl_nlmsg_batch_start(buffer_.data(), MNL_SOCKET_BUFFER_SIZE)) {
        control(NFNL_MSG_BATCH_BEGIN);
    }
    // Frees only libmnl's bookkeeping; the bytes belong to buffer_.
    ~NftTransaction() { mnl_nlmsg_batch_stop(batch_); }
    NftTransaction(const NftTransaction&) = delete;
    NftTransaction& operator=(const NftTransaction&) = delete;

    // A message of the inet family; `fill` puts its attributes.
    void add(int type, std::uint16_t flags, std::string step, const std::function<void(nlmsghdr*)>& fill) {
        // The subsystem goes in the high byte of the type and the message in the low byte:
        // subsystem 10 with message 0 gives 0x0a00. NLM_F_ACK makes the kernel answer on success
        // too, and run() counts those answers.
        nlmsghdr* message = header((NFNL_SUBSYS_NFTABLES << 8) | type, NLM_F_REQUEST | NLM_F_ACK | flags, NFPROTO_INET, 0);
        // Attributes are appended to the batch's current message, so they must all be in place
        // before mnl_nlmsg_batch_next moves on.
        fill(message);
        steps_.emplace_back(message->nlmsg_seq, std::move(step));
        mnl_nlmsg_batch_next(batch_);
    }

    // Sends the transaction and reads the kernel's answers: why a step was refused, or nothing.
    std::optional<std::string> run(mnl_socket* socket) {
        // Ends the batch, so a transaction can be run only once. The size must be taken after this
        // message is queued.
        control(NFNL_MSG_BATCH_END);
        const auto size = mnl_nlmsg_batch_size(batch_);
        if (mnl_socket_sendto(socket, mnl_nlmsg_batch_head(batch_), size) != static_cast<ssize_t>(size))
            return std::string("cannot talk to netfilter: ") + std::strerror(errno);
        // The kernel handles the batch while we send it; the answers wait already.
        std::vector<char> answer(MNL_SOCKET_BUFFER_SIZE);
        std::size_t acknowledged = 0;
        // The begin and end messages ask for no acknowledgement and are not in steps_. An install
        // waits for 10 answers: three table messages, two chains and five rules. A removal waits
        // for one.
        while (acknowledged < steps_.size()) {
            pollfd ready{mnl_socket_get_fd(socket), POLLIN, 0};
            // The five seconds bound each wait, not the whole exchange; an interrupted wait starts
            // over.
            const int polled = ::poll(&ready, 1, 5000);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return "netfilter did not answer";
            const ssize_t received = mnl_socket_recvfrom(socket, answer.data(), answer.size());
            if (received < 0) {
                if (errno == EINTR) continue;
                return std::string("cannot read netfilter's answer: ") + std::strerror(errno);
            }
            int left = static_cast<int>(received);
            // One datagram may carry several answers, so each is walked in turn.
            for (auto* message = reinterpret_cast<nlmsghdr*>(answer.data()); mnl_nlmsg_ok(message, left);
                 message = mnl_nlmsg_next(message, &left)) {
                // Acknowledgements come as NLMSG_ERROR too, with error 0.
                if (message->nlmsg_type != NLMSG_ERROR) continue;
                const auto* error = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(message));
                // The kernel sends errno values negated: -1 becomes 1, EPERM. The first refusal
                // ends the reading and leaves later answers in the socket, so a caller must not
                // reuse the socket after one; both callers close it.
                if (error->error != 0) return refusal(message->nlmsg_seq, -error->error);
                ++acknowledged;
            }
        }
        return std::nullopt;
    }

  private:
    // Starts a message at the batch's current position and takes the next sequence number, by
    // which refusal() later finds the step. The caller must advance the batch once the message is
    // complete.
    nlmsghdr* header(std::uint16_t type, std::uint16_t flags, std::uint8_t family, std::uint16_t resource) {
        nlmsghdr* message = mnl_nlmsg_put_header(mnl_nlmsg_batch_current(batch_));
        message->nlmsg_type = type;
        message->nlmsg_flags = flags;
        message->nlmsg_seq = sequence_++;
        auto* generic = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
        generic->nfgen_family = family;
        generic->version = NFNETLINK_V0;
        generic->res_id = htons(resource);
        return message;
    }
    void control(int type) {
        // In a begin or end message, the resource id tells nfnetlink which subsystem the batch is
        // for.
        header(static_cast<std::uint16_t>(type), NLM_F_REQUEST, AF_UNSPEC, NFNL_SUBSYS_NFTABLES);
        mnl_nlmsg_batch_next(batch_);
    }
    // An error whose number matches no step, such as one for the begin message, is reported under
    // the plain name "netfilter".
    std::string refusal(std::uint32_t sequence, int error) const {
        std::string step = "netfilter";
        for (const auto& [at, name] : steps_)
            if (at == sequence) step = name;
        std::string why = step + ": " + std::strerror(error);
        if (error == EPERM) why += " (another program owns the table)";
        return why;
    }

    // Refers to the DnsLogTable's counter, which must outlive the transaction.
    std::uint32_t& sequence_;
    std::vector<char> buffer_;
    // Points into buffer_, which therefore has to be declared before it and must not be resized.
    // Copying is deleted for the same reason.
    mnl_nlmsg_batch* batch_;
    std::vector<std::pair<std::uint32_t, std::string>> steps_;
};

// nf_tables takes its integers in network byte order: 53 is sent as the bytes 00 00 00 35.
void putU32(nlmsghdr* message, std::uint16_t type, std::uint32_t value) { mnl_attr_put_u32(message, type, htonl(value)); }

// Wraps one expression as a list element holding a name and nested data; `data` writes what goes
// inside. Ending a nest fills in its length, so the inner one has to end before the outer.
void putExpression(nlmsghdr* message, const char* name, const std::function<void()>& data) {
    nlattr* element = mnl_attr_nest_start(message, NFTA_LIST_ELEM);
    mnl_attr_put_strz(message, NFTA_EXPR_NAME, name);
    nlattr* body = mnl_attr_nest_start(message, NFTA_EXPR_DATA);
    data();
    mnl_attr_nest_end(message, body);
    mnl_attr_nest_end(message, element);
}

// Compares register 1 with raw bytes, so the value must be in the byte order the packet has. On a
// mismatch the kernel leaves the rule, and the expressions after it do not run.
void putEquals(nlmsghdr* message, const void* value, std::size_t length) {
    putExpression(message, "cmp", [&] {
        putU32(message, NFTA_CMP_SREG, NFT_REG_1);
        putU32(message, NFTA_CMP_OP, NFT_CMP_EQ);
        nlattr* data = mnl_attr_nest_start(message, NFTA_CMP_DATA);
        mnl_attr_put(message, NFTA_DATA_VALUE, length, value);
        mnl_attr_nest_end(message, data);
    });
}

// "<protocol> dport <port> log prefix ... group ..." (or sport): the expressions nft makes of it.
void putPortLog(nlmsghdr* message, std::uint8_t protocol, bool destination, std::uint16_t hostPort, const char* prefix,
                std::uint16_t group) {
    // Order matters here: each load into register 1 is followed by its comparison, since the next
    // load overwrites the register. The log expression comes last and is reached only when
    // protocol and port both match.
    nlattr* expressions = mnl_attr_nest_start(message, NFTA_RULE_EXPRESSIONS);
    putExpression(message, "meta", [&] {
        putU32(message, NFTA_META_DREG, NFT_REG_1);
        putU32(message, NFTA_META_KEY, NFT_META_L4PROTO);
    });
    putEquals(message, &protocol, sizeof protocol);
    putExpression(message, "payload", [&] {
        putU32(message, NFTA_PAYLOAD_DREG, NFT_REG_1);
        putU32(message, NFTA_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
        // The source port is bytes 0 and 1 of the transport header, the destination port bytes 2
        // and 3.
        putU32(message, NFTA_PAYLOAD_OFFSET, destination ? 2 : 0);  // both ports sit at the same place in UDP and TCP
        putU32(message, NFTA_PAYLOAD_LEN, 2);
    });
    // Swapped to match the packet's bytes: 5353 is 0x14e9 and is compared as 14 e9.
    const std::uint16_t port = htons(hostPort);
    putEquals(message, &port, sizeof port);
    putExpression(message, "log", [&] {
        mnl_attr_put_u16(message, NFTA_LOG_GROUP, htons(group));
        mnl_attr_put_strz(message, NFTA_LOG_PREFIX, prefix);
    });
    mnl_attr_nest_end(message, expressions);
}

// Without NLM_F_EXCL, a table that exists already is no error. With no flags given, the attribute
// is left out altogether rather than sent as 0.
void addTable(NftTransaction& transaction, const std::string& table, std::optional<std::uint32_t> flags) {
    transaction.add(NFT_MSG_NEWTABLE, NLM_F_CREATE, "cannot make table inet " + table, [&](nlmsghdr* message) {
        mnl_attr_put_strz(message, NFTA_TABLE_NAME, table.c_str());
        if (flags) putU32(message, NFTA_TABLE_FLAGS, *flags);
    });
}

// The table's chains and rules go with it, so they need no messages of their own.
void deleteTable(NftTransaction& transaction, const std::string& table) {
    transaction.add(NFT_MSG_DELTABLE, 0, "cannot remove table inet " + table,
                    [&](nlmsghdr* message) { mnl_attr_put_strz(message, NFTA_TABLE_NAME, table.c_str()); });
}

// The hook attribute makes this a base chain, one that packets pass through; a chain without it
// runs only when another rule jumps to it.
void addChain(NftTransaction& transaction, const std::string& table, const char* chain, std::uint32_t hook) {
    transaction.add(NFT_MSG_NEWCHAIN, NLM_F_CREATE, std::string("cannot make chain ") + chain, [&](nlmsghdr* message) {
        mnl_attr_put_strz(message, NFTA_CHAIN_TABLE, table.c_str());
        mnl_attr_put_strz(message, NFTA_CHAIN_NAME, chain);
        nlattr* hookAttribute = mnl_attr_nest_start(message, NFTA_CHAIN_HOOK);
        putU32(message, NFTA_HOOK_HOOKNUM, hook);
        // The priority is signed but travels as 32 unsigned bits: -150 is sent as 0xffffff6a.
        putU32(message, NFTA_HOOK_PRIORITY, static_cast<std::uint32_t>(-150));  // before conntrack sees the packet
        mnl_attr_nest_end(message, hookAttribute);
        // The log rules give no verdict, so each packet reaches the end of the chain and this
        // policy lets it on.
        putU32(message, NFTA_CHAIN_POLICY, NF_ACCEPT);
        mnl_attr_put_strz(message, NFTA_CHAIN_TYPE, "filter");
    });
}

void addLogRule(NftTransaction& transaction, const std::string& table, const char* chain, std::uint8_t protocol,
                bool destination, std::uint16_t port, const char* prefix, std::uint16_t group) {
    // NLM_F_APPEND puts the rule after those already in the chain, which keeps the order of the
    // calls.
    transaction.add(NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND, std::string("cannot add the log rules to ") + chain,
                    [&](nlmsghdr* message) {
                        mnl_attr_put_strz(message, NFTA_RULE_TABLE, table.c_str());
                        mnl_attr_put_strz(message, NFTA_RULE_CHAIN, chain);
                        putPortLog(message, protocol, destination, port, prefix, group);
                    });
}

}  // namespace

DnsLogTable::DnsLogTable(DnsLogRules rules) : rules_(std::move(rules)), sequence_(static_cast<std::uint32_t>(std::time(nullptr))) {}

DnsLogTable::~DnsLogTable() {
    if (socket_) mnl_socket_close(socket_);
}

std::optional<std::string> DnsLogTable::install() {
    // An open socket means a live table. After remove(), or after an install that failed, socket_
    // is null and install() may be called again.
    if (socket_) return "table inet " + rules_.table + " is installed already";
    if (!isNftTableName(rules_.table)) return "invalid table name " + rules_.table;
    // Not inherited by programs we start: they would keep the table alive after us.
    mnl_socket* socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!socket) return std::string("cannot open a netfilter socket: ") + std::strerror(errno);
    // MNL_SOCKET_AUTOPID leaves the choice of port id to the kernel, so it does not clash with
    // other netlink sockets of this process.
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        // Saved first, because closing the socket may change errno.
        const int error = errno;
        mnl_socket_close(socket);
        return std::string("cannot bind a netfilter socket: ") + std::strerror(error);
    }

    const std::string& table = rules_.table;
    NftTransaction transaction(sequence_);
    // Declared first, a table is there to delete even when none was: an unowned one goes, ours is made anew.
    addTable(transaction, table, std::nullopt);
    deleteTable(transaction, table);
    // The owner flag ties the table to this socket. It has to be on this second declaration, since
    // the first one may meet a table that exists already.
    addTable(transaction, table, NFT_TABLE_F_OWNER);
    addChain(transaction, table, "dns_out", NF_INET_LOCAL_OUT);
    addChain(transaction, table, "dns_in", NF_INET_LOCAL_IN);
    // Two protocols in two directions make four rules. Queries are matched by destination port,
    // answers by source port.
    for (std::uint8_t protocol : {std::uint8_t(IPPROTO_UDP), std::uint8_t(IPPROTO_TCP)}) {
        addLogRule(transaction, table, "dns_out", protocol, true, 53, DnsLogRules::outboundPrefix, rules_.group);
        addLogRule(transaction, table, "dns_in", protocol, false, 53, DnsLogRules::inboundPrefix, rules_.group);
    }
    // Multicast DNS announcements name the hosts of the local link.
    addLogRule(transaction, table, "dns_in", IPPROTO_UDP, false, 5353, DnsLogRules::inboundPrefix, rules_.group);
    // The batch applies as a whole or not at all, so after a refusal there is nothing to undo but
    // the socket.
    if (auto why = transaction.run(socket)) {
        mnl_socket_close(socket);
        return why;
    }
    // Kept only now that the table stands; from here its lifetime is the table's.
    socket_ = socket;
    return std::nullopt;
}

std::optional<std::string> DnsLogTable::remove() {
    // Nothing installed counts as success, so the tap can call this while cleaning up after a
    // failed install.
    if (!socket_) return std::nullopt;
    NftTransaction transaction(sequence_);
    deleteTable(transaction, rules_.table);
    auto why = transaction.run(socket_);
    // Whatever the delete said, closing the socket takes the table away.
    mnl_socket_close(socket_);
    socket_ = nullptr;
    return why;
}

}  // namespace kestovar
