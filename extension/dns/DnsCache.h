#pragma once
// Names of remote hosts learnt from the DNS answers that pass through the
// filter. An answer is believed only when it answers a query seen on the same
// flow (same id, same question), and only its records on the alias chain of
// that question are named, by the question's name. The cache holds the last
// 2000 addresses stored or looked up.
//
// An address keeps a name learnt from unicast DNS apart from one announced by
// multicast DNS: anyone on the link (any program on this machine too) may
// announce, so an announced name never takes the place of a unicast one, and
// a flow to the address is named, and meets the domain rules, by the unicast
// name while there is one.
//
// One address often serves several names (a content network answers the same
// address for unrelated sites). A flow is shown by the latest unicast name of
// its address, but meets the domain rules by each of the few latest ones whose
// answers still hold, so that a rule on one of them does not depend on which
// answer came last.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/dns/DnsMessage.h"
#include "extension/dns/DnsStreamAssembler.h"
#include "extension/dns/EndpointNameLookup.h"
#include "platform/coding/UUID.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/util/LRUCache.h"

namespace kestovar {

class DnsCache : public EndpointNameLookup {
  public:
    static constexpr std::int64_t capacity = 2000;
    // Queries a flow may have outstanding; older ones are forgotten first.
    static constexpr std::size_t maximumPendingQueries = 32;
    // DNS flows tracked at once; the least recently active is forgotten first.
    static constexpr std::size_t maximumTrackedFlows = 1024;
    // Bytes of unfinished TCP messages held over all flows; a flow whose data
    // would go beyond loses what it held.
    static constexpr std::size_t maximumBufferedBytes = 4 * 1024 * 1024;
    // Unicast names kept per address; a newer one pushes out the oldest.
    static constexpr std::size_t maximumNamesPerAddress = 4;
    // How long a name that is no longer the latest of its address meets the
    // domain rules at least, whatever its answer's TTL: a program may go on
    // using an address for a while after a short TTL ran out.
    static constexpr std::uint32_t minimumNameLifetimeSeconds = 120;

    DnsCache();

    // The cache of the program, made on first use.
    static DnsCache& shared();

    // Outbound bytes of a DNS flow: the queries it asks.
    void noteQueries(const UUID& flow, std::span<const std::uint8_t> bytes, bool isTCP);
    // Inbound bytes of a DNS flow: the answers to those queries. On a multicast
    // DNS flow (answers to the group address, MulticastDns.h) answers also come
    // unasked, announced to everyone: those name their addresses by their own
    // records' owners, and a record with TTL 0 withdraws its name. A multicast
    // answer, asked or not, names only names under ".local".
    void ingest(const UUID& flow, std::span<const std::uint8_t> bytes, bool isTCP, bool multicast = false);
    // Forgets what the flow had outstanding.
    void flowClosed(const UUID& flow);

    // The name a flow to the address is shown by: its latest unicast name, else its multicast one.
    std::optional<std::string> hostName(const IPAddress& address) override;
    // Every name a flow to the address meets the domain rules by: the one
    // hostName gives, then the address's earlier unicast names whose answers
    // still hold (TTL, at least minimumNameLifetimeSeconds), latest first.
    // Leaves the recency order as it is.
    std::vector<std::string> namesForRules(const IPAddress& address) const;
    // Puts one name learnt from unicast DNS under one address, with "." trimmed
    // from both ends, answered with that TTL in seconds.
    void store(const std::string& name, const IPAddress& address, std::uint32_t ttl = 0);

    // Every (address, name) pair, most recent first, by the name flows take, as one consistent copy;
    // the recency order is left as it is.
    std::vector<std::pair<IPAddress, std::string>> entries() const;

    std::int64_t count() const;
    std::size_t trackedFlows() const;
    std::size_t pendingQueries(const UUID& flow) const;
    std::size_t bufferedBytes() const;

  private:
    struct FlowState {
        struct Query {
            std::uint16_t id;
            DnsQuestion question;
        };
        std::list<Query> pending;  // oldest first
        DnsStreamAssembler outbound;
        DnsStreamAssembler inbound;
        std::uint64_t lastUse = 0;
    };

    FlowState& flowState(const UUID& flow);
    void noteQuery(FlowState& state, const DnsMessage& message);
    void takeAnswer(const UUID& flow, const DnsMessage& message, bool multicast);
    void takeAnnouncement(const DnsMessage& message);
    struct Answered {
        std::string name;
        Duration expires;  // on the monotonic clock
    };
    struct Names {
        // From answers to queries seen on unicast DNS flows, the latest last;
        // at most maximumNamesPerAddress.
        std::vector<Answered> unicast;
        std::string linkLocal;  // from multicast DNS, under ".local"
        const std::string& shown() const { return unicast.empty() ? linkLocal : unicast.back().name; }
    };
    enum class Source { unicast, multicast };
    void storeLocked(const std::string& name, const IPAddress& address, Source source, std::uint32_t ttl);
    // The messages in the bytes; each one that does not parse is logged and left out.
    std::vector<DnsMessage> parse(FlowState& state, std::span<const std::uint8_t> bytes, bool isTCP, bool outbound);

    mutable std::mutex mutex_;
    LRUCache<IPAddress, Names> storage_{capacity};
    std::size_t bufferedBytesLocked() const;

    std::unordered_map<UUID, FlowState> flows_;
    std::uint64_t useCounter_ = 0;
    Logger log_{"DnsCache"};
};

}  // namespace kestovar
