/*
 * Matches the entries of flow, envelope and statistics dictionaries against one fixed order in a
 * single forward pass over an indexed frame. Each reader first checks that its node is a
 * dictionary, then lets an EntryWalk hand out node indexes by name and type, and fetches values
 * from the index once the entries are matched. The first mismatch abandons the whole record, and
 * the final done() test refuses surplus entries. The order of the take calls is thus part of the
 * format: it must change together with the encoding.
 */
#include "shared/model/FrameEntries.h"

#include <cstring>

#include "platform/xpc/XPCWireTags.h"

namespace kestovar {
namespace {

// Marks an entry that was not matched. It must be ruled out before an index is passed to node().
constexpr std::uint32_t kNoEntry = UINT32_MAX;

// Walks a dictionary's entries in frame order.
class EntryWalk {
  public:
    // A dictionary's entries start at the node right after its own, and its size is their number.
    // The walk keeps a reference to the index, which must outlive it.
    EntryWalk(const XPCFrameIndex& index, std::uint32_t dictionary)
        : index_(index), at_(dictionary + 1), left_(index.node(dictionary).size) {}

    bool done() const { return left_ == 0; }

    // The next entry when it is named `name` and of type `type`, moving on; kNoEntry otherwise.
    // Names are literals, compared with their length known.
    template <std::size_t N>
    std::uint32_t take(const char (&name)[N], XPCType type) {
        // With no entries left, at_ no longer names an entry of this dictionary, so this test must
        // come before the node is read.
        if (left_ == 0) return kNoEntry;
        const XPCFrameNode& n = index_.node(at_);
        // N counts the literal's terminating zero: "host" has N = 5 and compares 4 bytes. The size
        // is tested first, so memcmp stays within the entry's name.
        if (n.type != type || n.nameSize != N - 1 || std::memcmp(index_.name(n).data(), name, N - 1) != 0)
            return kNoEntry;
        const std::uint32_t entry = at_;
        // A nested dictionary's own entries follow it directly, so next is needed to step over
        // them: adding one would land on the host inside localEndpoint instead of on the entry
        // after it.
        at_ = n.next;
        --left_;
        return entry;
    }
    // The same for an entry that may be left out: false only for an entry of that name that is
    // not of that type.
    template <std::size_t N>
    bool takeIfNamed(const char (&name)[N], XPCType type, std::uint32_t& entry) {
        // Set before any return, because callers pass an uninitialized variable and read it after
        // a true result.
        entry = kNoEntry;
        if (left_ == 0) return true;
        const XPCFrameNode& n = index_.node(at_);
        if (n.nameSize != N - 1 || std::memcmp(index_.name(n).data(), name, N - 1) != 0) return true;
        // The name has matched already, so a failure here can only come from the type.
        entry = take(name, type);
        return entry != kNoEntry;
    }

    const XPCFrameNode& node(std::uint32_t entry) const { return index_.node(entry); }

  private:
    const XPCFrameIndex& index_;
    std::uint32_t at_;
    std::uint32_t left_;
};

// A raw value within [first, last], as the enumeration's decoding accepts it.
template <class E>
std::optional<E> rawInRange(const XPCFrameIndex& index, std::uint32_t entry) {
    // Lets callers pass the result of take() straight in; an unmatched entry ends up as no value.
    if (entry == kNoEntry) return std::nullopt;
    const std::int64_t raw = index.int64Value(index.node(entry));
    // The 32-bit limits are tested before the cast, which would otherwise turn 4294967297 into 1
    // and let it pass as a known value.
    if (raw < INT32_MIN || raw > INT32_MAX || !Coding<E>::rawValues.contains(static_cast<std::int32_t>(raw)))
        return std::nullopt;
    return static_cast<E>(raw);
}

// The entry must be a matched one. The returned view points into the frame's text and is valid no
// longer than that.
std::optional<std::string_view> plainText(const XPCFrameIndex& index, std::uint32_t entry) {
    const std::string_view text = index.text(index.node(entry));
    if (!xpc_wire::isPlainASCII(text)) return std::nullopt;
    return text;
}

std::optional<EndpointFrameEntries> readEndpoint(const XPCFrameIndex& index, std::uint32_t dictionary) {
    EntryWalk walk(index, dictionary);
    EndpointFrameEntries endpoint;
    const std::uint32_t host = walk.take("host", XPCType::data);
    const std::uint32_t port = walk.take("port", XPCType::uint64);
    // One test after both calls is enough, since a failed take leaves the walk where it was and
    // its own result stays kNoEntry.
    if (host == kNoEntry || port == kNoEntry) return std::nullopt;
    endpoint.host = index.data(index.node(host));
    // These are the two lengths that IPAddress::fromBytes accepts.
    if (endpoint.host.size() != 4 && endpoint.host.size() != 16) return std::nullopt;
    const std::uint64_t portValue = index.uint64Value(index.node(port));
    // Tested before narrowing, as 65536 would otherwise become port 0.
    if (portValue > UINT16_MAX) return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(portValue);
    std::uint32_t hostName;
    if (!walk.takeIfNamed("hostName", XPCType::string, hostName)) return std::nullopt;
    // The assignment both stores the name and tests it: an absent name leaves the optional empty,
    // while one that plainText refuses fails the endpoint.
    if (hostName != kNoEntry && !(endpoint.hostName = plainText(index, hostName))) return std::nullopt;
    if (!walk.done()) return std::nullopt;
    return endpoint;
}

// An optional endpoint entry: false for one that is there but not in the usual form.
template <std::size_t N>
bool readOptionalEndpoint(EntryWalk& walk, const XPCFrameIndex& index, const char (&name)[N],
                          std::optional<EndpointFrameEntries>& out) {
    std::uint32_t entry;
    if (!walk.takeIfNamed(name, XPCType::dictionary, entry)) return false;
    // Absence is a success that leaves out empty. The walk has not moved, so the caller's next
    // name is tried on the same entry.
    if (entry == kNoEntry) return true;
    out = readEndpoint(index, entry);
    return out.has_value();
}

}  // namespace

// The host bytes and texts in the result are views, so the frame must stay alive while they are
// used.
std::optional<FlowFrameEntries> readFlowFrameEntries(const XPCFrameValue& value) {
    const XPCFrameIndex& index = *value.index;
    if (index.node(value.node).type != XPCType::dictionary) return std::nullopt;
    EntryWalk walk(index, value.node);
    FlowFrameEntries flow;
    const std::uint32_t identifier = walk.take("identifier", XPCType::uuid);
    if (identifier == kNoEntry) return std::nullopt;
    flow.identifier = index.uuidValue(index.node(identifier));
    if (!readOptionalEndpoint(walk, index, "localEndpoint", flow.localEndpoint) ||
        !readOptionalEndpoint(walk, index, "remoteEndpoint", flow.remoteEndpoint))
        return std::nullopt;
    std::uint32_t parentPid;
    // Taken just to move the walk past it. The value is not read, yet an entry of another type
    // still fails the flow.
    if (!walk.takeIfNamed("parentPid", XPCType::int64, parentPid)) return std::nullopt;
    const auto status = rawInRange<FlowStatus>(index, walk.take("status", XPCType::int64));
    const auto proto = rawInRange<FlowProto>(index, walk.take("proto", XPCType::int64));
    if (!status || !proto) return std::nullopt;
    flow.status = *status;
    flow.proto = *proto;
    std::uint32_t url;
    if (!walk.takeIfNamed("remoteDomain", XPCType::dictionary, url)) return std::nullopt;
    if (url != kNoEntry) {
        // The outer walk already stands behind this dictionary, so its entries get a walk of their
        // own.
        EntryWalk urlWalk(index, url);
        const std::uint32_t relative = urlWalk.take("relative", XPCType::string);
        if (relative == kNoEntry || !urlWalk.done()) return std::nullopt;
        flow.remoteURL = plainText(index, relative);
        // An empty text is refused, so a remoteURL without a value means one thing: the entry was
        // absent.
        if (!flow.remoteURL || flow.remoteURL->empty()) return std::nullopt;
    }
    const auto verdict = rawInRange<FlowVerdict>(index, walk.take("verdict", XPCType::int64));
    if (!verdict || !walk.done()) return std::nullopt;
    flow.verdict = *verdict;
    return flow;
}

std::optional<EnvelopeFrameEntries> readEnvelopeFrameEntries(const XPCFrameValue& value) {
    const XPCFrameIndex& index = *value.index;
    if (index.node(value.node).type != XPCType::dictionary) return std::nullopt;
    EntryWalk walk(index, value.node);
    EnvelopeFrameEntries envelope;
    const std::uint32_t operation = walk.take("operation", XPCType::int64);
    const std::uint32_t payload = walk.take("payload", XPCType::dictionary);
    // The outer dictionary must be complete before the payload is opened with a second walk.
    if (operation == kNoEntry || payload == kNoEntry || !walk.done()) return std::nullopt;
    envelope.operation = index.int64Value(index.node(operation));
    if (envelope.operation < 0 || envelope.operation > 2) return std::nullopt;

    EntryWalk entries(index, payload);
    const std::uint32_t type = entries.take("type", XPCType::dictionary);
    if (type == kNoEntry) return std::nullopt;
    EntryWalk typeEntries(index, type);
    const std::uint32_t objectType = typeEntries.take("objectType", XPCType::int64);
    if (objectType == kNoEntry || !typeEntries.done()) return std::nullopt;
    envelope.objectType = index.int64Value(index.node(objectType));
    // The object type decides which identifier follows: 5 calls for parentPid, 6 for flowId. The
    // field of the other kind keeps its default, so readers must look at objectType first.
    if (envelope.objectType == 5) {
        const std::uint32_t parentPid = entries.take("parentPid", XPCType::int64);
        if (parentPid == kNoEntry) return std::nullopt;
        const std::int64_t pid = index.int64Value(index.node(parentPid));
        if (pid < INT32_MIN || pid > INT32_MAX) return std::nullopt;
        envelope.parentPid = static_cast<std::int32_t>(pid);
    } else if (envelope.objectType == 6) {
        const std::uint32_t flowId = entries.take("flowId", XPCType::uuid);
        if (flowId == kNoEntry) return std::nullopt;
        envelope.flowId = index.uuidValue(index.node(flowId));
    } else {
        return std::nullopt;
    }
    // This inner "payload" is the record itself. Just its node index is kept; its entries are not
    // checked here.
    envelope.record = entries.take("payload", XPCType::dictionary);
    if (envelope.record == kNoEntry || !entries.done()) return std::nullopt;
    return envelope;
}

std::optional<StatisticsStruct> readStatisticsFrameEntries(const XPCFrameValue& value) {
    const XPCFrameIndex& index = *value.index;
    if (index.node(value.node).type != XPCType::dictionary) return std::nullopt;
    EntryWalk walk(index, value.node);
    const std::uint32_t input = walk.take("input", XPCType::int64);
    const std::uint32_t output = walk.take("output", XPCType::int64);
    const std::uint32_t inputFiltered = walk.take("inputFiltered", XPCType::int64);
    const std::uint32_t outputFiltered = walk.take("outputFiltered", XPCType::int64);
    const std::uint32_t lastActivity = walk.take("lastActivity", XPCType::float64);
    // All five results need testing: if "output" is missing, "inputFiltered" still matches the
    // entry found there, and output alone is kNoEntry.
    if (lastActivity == kNoEntry || input == kNoEntry || output == kNoEntry || inputFiltered == kNoEntry ||
        outputFiltered == kNoEntry || !walk.done())
        return std::nullopt;
    StatisticsStruct s;
    s.input = index.int64Value(index.node(input));
    s.output = index.int64Value(index.node(output));
    s.inputFiltered = index.int64Value(index.node(inputFiltered));
    s.outputFiltered = index.int64Value(index.node(outputFiltered));
    s.lastActivity = index.doubleValue(index.node(lastActivity));
    return s;
}

}  // namespace kestovar
