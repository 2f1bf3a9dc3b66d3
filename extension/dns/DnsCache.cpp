/*
 * Pairs DNS queries with their answers per flow and keeps the resulting names by IP address.
 * Outbound bytes go through noteQueries into a flow's pending list; inbound bytes go through
 * ingest, where takeAnswer looks for the pending query, follows aliases and stores the addresses.
 * Outbound bytes must therefore be noted before the answer arrives, or a unicast answer is
 * ignored. One mutex guards flows and names alike: public methods take it, and the private helpers
 * expect it to be held already.
 */
#include "extension/dns/DnsCache.h"

#include <algorithm>
#include <unordered_set>

#include "shared/model/DomainList.h"

namespace kestovar {
namespace {

// Strips every dot at either end, so "..a.b." gives "a.b"; a name of dots alone gives the empty
// string, which storeLocked refuses.
std::string trimDots(const std::string& name) {
    auto first = name.find_first_not_of('.');
    if (first == std::string::npos) return "";
    auto last = name.find_last_not_of('.');
    return name.substr(first, last - first + 1);
}

// A name under ".local", the multicast DNS domain, with a label of its own.
bool isLinkLocalName(std::string_view name) {
    // The size test comes first so that the index below stays in range: "a.local" has 7 characters
    // against the suffix's 6, and index 0 is then the character before the suffix. A dot there
    // means an empty label, and the name is refused.
    constexpr std::string_view suffix = ".local";
    return name.size() > suffix.size() && name.ends_with(suffix) &&
           name[name.size() - suffix.size() - 1] != '.';
}

// Gives owners, alias targets and questions one spelling, so that the set lookups in takeAnswer
// are exact string matches.
std::string lowerName(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return DomainName::lowercased(std::move(name));
}

}  // namespace

DnsCache::DnsCache() = default;

DnsCache& DnsCache::shared() {
    // Allocated once and not deleted, so the cache stays usable while other static objects are
    // being destroyed at exit.
    static DnsCache* cache = new DnsCache();
    return *cache;
}

// Finds or creates the flow's state and marks it as the most recently used. Eviction runs before
// the insertion, so the new flow can't be the one thrown out. The linear scan is paid only when a
// new flow meets a full table.
DnsCache::FlowState& DnsCache::flowState(const UUID& flow) {
    auto it = flows_.find(flow);
    if (it == flows_.end()) {
        if (flows_.size() >= maximumTrackedFlows) {
            auto oldest = std::min_element(flows_.begin(), flows_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            flows_.erase(oldest);
        }
        it = flows_.emplace(flow, FlowState{}).first;
    }
    // A counter orders the flows strictly, with no ties such as clock readings could give.
    it->second.lastUse = ++useCounter_;
    return it->second;
}

// Over UDP the bytes are one whole message; over TCP they join what the same direction of the flow
// still holds, and none, one or several messages may come out.
std::vector<DnsMessage> DnsCache::parse(FlowState& state, std::span<const std::uint8_t> bytes, bool isTCP,
                                        bool outbound) {
    std::vector<DnsParseResult> results;
    if (!isTCP) {
        results.push_back(parseDnsMessage(bytes));
    } else {
        DnsStreamAssembler& stream = outbound ? state.outbound : state.inbound;
        for (const auto& message : stream.push(bytes)) results.push_back(parseDnsMessage(message));
        // The total covers all flows, but only the stream just fed is reset. It was added to last,
        // so the other flows keep their partial messages.
        if (stream.pending() > 0 && bufferedBytesLocked() > maximumBufferedBytes) {
            log_.error("Dropping {} bytes of an unfinished DNS message: buffer budget reached", stream.pending());
            stream = DnsStreamAssembler();
        }
    }
    std::vector<DnsMessage> messages;
    for (auto& result : results) {
        if (auto* error = std::get_if<DnsParseError>(&result)) {
            log_.error("Error parsing DNS packet: {}", error->description);
        } else {
            messages.push_back(std::move(std::get<DnsMessage>(result)));
        }
    }
    return messages;
}

void DnsCache::noteQuery(FlowState& state, const DnsMessage& message) {
    // Only the first question is remembered, which is also the one takeAnswer compares.
    if (message.isResponse || message.questions.empty()) return;
    state.pending.push_back({message.id, message.questions.front()});
    while (state.pending.size() > maximumPendingQueries) state.pending.pop_front();
}

void DnsCache::noteQueries(const UUID& flow, std::span<const std::uint8_t> bytes, bool isTCP) {
    std::lock_guard lock(mutex_);
    FlowState& state = flowState(flow);
    for (const auto& message : parse(state, bytes, isTCP, true)) noteQuery(state, message);
}

void DnsCache::ingest(const UUID& flow, std::span<const std::uint8_t> bytes, bool isTCP, bool multicast) {
    std::lock_guard lock(mutex_);
    FlowState& state = flowState(flow);
    for (const auto& message : parse(state, bytes, isTCP, false)) takeAnswer(flow, message, multicast);
}

void DnsCache::takeAnswer(const UUID& flow, const DnsMessage& message, bool multicast) {
    if (!message.isResponse) return;
    // ingest has just created or found this entry under the same lock, so at() finds it.
    FlowState& state = flows_.at(flow);
    const auto q =
        message.questions.empty()
            ? state.pending.end()
            : std::find_if(state.pending.begin(), state.pending.end(), [&](const FlowState::Query& query) {
                  return query.id == message.id && query.question.matches(message.questions.front());
              });
    if (q == state.pending.end()) {
        if (multicast) {
            takeAnnouncement(message);
        } else if (!message.questions.empty()) {
            log_.info("Ignoring DNS answer without a matching query: {} id {}",
                      message.questions.front().description(), message.id);
        }
        return;
    }
    const DnsQuestion& question = message.questions.front();
    // The query is used up even when the answer carries an error or no records, so a repeat of the
    // same answer finds nothing to match. The question reference points into the message, not into
    // the erased entry, and stays valid.
    state.pending.erase(q);
    if (message.responseCode != 0 || message.answers.empty()) return;

    // The names that stand for the question: itself and every alias reached
    // from it, whatever order the aliases come in.
    std::unordered_set<std::string> chain{lowerName(question.name)};
    // Repeats until a pass adds no name. For question a with the records "b alias c" then "a alias
    // b", the first pass adds b, the second adds c and the third ends the loop. Aliases in a
    // circle end it too, since inserting a known name doesn't count as growth.
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& record : message.answers) {
            if (record.kind != DnsAnswerRecord::Kind::alias || !record.canonical) continue;
            if (chain.count(lowerName(record.owner)) && chain.insert(lowerName(*record.canonical)).second)
                grown = true;
        }
    }
    // On the link, only link-local names are anyone's to give.
    if (multicast && !isLinkLocalName(lowerName(trimDots(question.name)))) return;
    // The address goes under the name that was asked for, not under the record's owner at the end
    // of the alias chain.
    for (const auto& record : message.answers) {
        if (record.kind != DnsAnswerRecord::Kind::ipv4 && record.kind != DnsAnswerRecord::Kind::ipv6) continue;
        if (!record.address || !chain.count(lowerName(record.owner))) continue;
        storeLocked(question.name, *record.address, multicast ? Source::multicast : Source::unicast,
                    record.ttl);
    }
}

// Anyone on the link may announce: only names that no unicast server answers
// for are taken, so that an announcement never names an Internet host.
void DnsCache::takeAnnouncement(const DnsMessage& message) {
    if (message.responseCode != 0) return;
    for (const auto& record : message.answers) {
        if (record.kind != DnsAnswerRecord::Kind::ipv4 && record.kind != DnsAnswerRecord::Kind::ipv6)
            continue;
        const std::string name = DomainName::lowercased(trimDots(record.owner));
        if (!record.address || !isLinkLocalName(name)) continue;
        if (record.ttl > 0) {
            storeLocked(name, *record.address, Source::multicast, record.ttl);
        } else if (const auto* known = storage_.peek(*record.address); known && known->linkLocal == name) {
            // A goodbye: the address no longer has that name (it keeps those learnt elsewhere).
            storage_.use(*record.address)->linkLocal.clear();
            // With both kinds of name gone, shown() would return an empty string, so the whole
            // entry goes.
            if (known->unicast.empty()) storage_.remove(*record.address);
        }
    }
}

void DnsCache::flowClosed(const UUID& flow) {
    std::lock_guard lock(mutex_);
    // Partial TCP messages go along with the pending queries; names already learnt stay in
    // storage_.
    flows_.erase(flow);
}

std::optional<std::string> DnsCache::hostName(const IPAddress& address) {
    std::lock_guard lock(mutex_);
    // use rather than peek: a lookup counts as recent use and delays the address's eviction.
    const Names* names = storage_.use(address);
    if (!names) return std::nullopt;
    return names->shown();
}

std::vector<std::string> DnsCache::namesForRules(const IPAddress& address) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    const Names* names = storage_.peek(address);
    if (!names) return result;
    result.push_back(names->shown());
    // Besides saving a clock reading, this keeps rbegin() + 1 below in range when there is no
    // unicast name and the multicast one was shown.
    if (names->unicast.size() < 2) return result;
    // The latest name holds as long as it is shown; the earlier ones while their answers do.
    const Duration now = Clock::current()->uptime();
    // Starts at the second latest, as the latest is already in the result. With a, b, c stored in
    // that order, expiring at 100, 200 and 150, time 120 gives c, then b.
    for (auto earlier = names->unicast.rbegin() + 1; earlier != names->unicast.rend(); ++earlier)
        if (now < earlier->expires) result.push_back(earlier->name);
    return result;
}

void DnsCache::store(const std::string& name, const IPAddress& address, std::uint32_t ttl) {
    std::lock_guard lock(mutex_);
    storeLocked(name, address, Source::unicast, ttl);
}

void DnsCache::storeLocked(const std::string& name, const IPAddress& address, Source source,
                           std::uint32_t ttl) {
    // The question's wire case is the client's choice: rules compare lower case.
    std::string trimmed = DomainName::lowercased(trimDots(name));
    if (trimmed.empty()) return;
    Names* names = storage_.use(address);
    if (!names) {
        // The new entry is empty only until one of the branches below names it; the lock hides
        // that state from readers.
        storage_.setValue(Names{}, address);
        names = storage_.use(address);
    }
    // An address has a single multicast name: the new one replaces it, and its TTL isn't kept.
    if (source == Source::multicast) {
        names->linkLocal = std::move(trimmed);
        return;
    }
    // The name becomes the latest; names whose answers no longer hold make room
    // first, then the oldest, so that a flood of answers keeps a few names only.
    const Duration now = Clock::current()->uptime();
    auto& unicast = names->unicast;
    // Removing the same name too keeps the list free of duplicates: a repeated answer moves its
    // name to the end with a fresh expiry.
    std::erase_if(unicast,
                  [&](const Answered& known) { return known.name == trimmed || known.expires <= now; });
    // With 4 names held and a limit of 4, the range ends 3 before the end: one name goes, and the
    // push below brings the count back to 4.
    if (unicast.size() >= maximumNamesPerAddress)
        unicast.erase(unicast.begin(),
                      unicast.end() - static_cast<std::ptrdiff_t>(maximumNamesPerAddress - 1));
    // A TTL of 30 is raised to 120 seconds, while one of 300 stays as it is.
    const double lifetime = std::max(ttl, minimumNameLifetimeSeconds);
    unicast.push_back({std::move(trimmed), saturatingAdd(now, seconds(lifetime))});
}

std::vector<std::pair<IPAddress, std::string>> DnsCache::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<IPAddress, std::string>> result;
    for (auto* node = storage_.list().head(); node; node = node->next)
        result.emplace_back(node->payload.key, node->payload.value.shown());
    return result;
}

// Takes no lock itself, because parse calls it with the mutex held and std::mutex can't be locked
// twice by one thread.
std::size_t DnsCache::bufferedBytesLocked() const {
    std::size_t total = 0;
    for (const auto& [flow, state] : flows_) total += state.inbound.pending() + state.outbound.pending();
    return total;
}

std::size_t DnsCache::bufferedBytes() const {
    std::lock_guard lock(mutex_);
    return bufferedBytesLocked();
}

std::int64_t DnsCache::count() const {
    std::lock_guard lock(mutex_);
    return storage_.count();
}

std::size_t DnsCache::trackedFlows() const {
    std::lock_guard lock(mutex_);
    return flows_.size();
}

std::size_t DnsCache::pendingQueries(const UUID& flow) const {
    std::lock_guard lock(mutex_);
    auto it = flows_.find(flow);
    return it == flows_.end() ? 0 : it->second.pending.size();
}

}  // namespace kestovar
