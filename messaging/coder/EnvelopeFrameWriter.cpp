/*
 * Lays out the envelope of a flow, a statistics delta or a rule match directly as wire bytes.
 * plan() picks the kind, sums the exact size and tests it, the object count and the depth against
 * the limits; write() then fills the caller's buffer, alternating constant runs with values.
 * plan() keeps pointers and text views into the update, so the update must stay alive and
 * unchanged until write() has returned. The cursor checks no bounds, so the sizes summed in plan()
 * and the bytes put by the write methods have to be changed together.
 */
#include "messaging/coder/EnvelopeFrameWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/xpc/XPCWireTags.h"
#include "shared/model/AppProcess.h"
#include "shared/model/RuleMatch.h"

namespace kestovar {

using namespace xpc_wire;

namespace {

// Runs of bytes the layout fixes (entry names, tags, the heads of containers whose
// counts are known), joined at compile time: a frame is mostly these, each written
// with one copy of a constant, and its values between them.
template <std::size_t N>
using Run = std::array<std::uint8_t, N>;

// Stores the low `bytes` bytes of the value, lowest first: 6 in four bytes becomes 06 00 00 00.
constexpr void putConstant(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An entry name is a four-byte length and its characters. N counts the literal's closing NUL,
// which is left out: "status" has N = 7 and gives 4 + 6 = 10 bytes.
template <std::size_t N>
constexpr Run<4 + (N - 1)> name(const char (&text)[N]) {
    Run<4 + (N - 1)> run{};
    putConstant(run.data(), N - 1, 4);
    for (std::size_t i = 0; i + 1 < N; ++i) run[4 + i] = static_cast<std::uint8_t>(text[i]);
    return run;
}
constexpr Run<1> tag(Tag t) { return {t}; }
constexpr Run<4> length(std::uint32_t n) {
    Run<4> run{};
    putConstant(run.data(), n, 4);
    return run;
}
// The count is the number of entries, not bytes, and must equal the entries written after it.
constexpr Run<5> dictionary(std::uint32_t count) {
    Run<5> run{tagDictionary};
    putConstant(run.data() + 1, count, 4);
    return run;
}
constexpr Run<9> int64(std::int64_t value) {
    Run<9> run{tagInt64};
    putConstant(run.data() + 1, static_cast<std::uint64_t>(value), 8);
    return run;
}

// The result's length is the sum of the parts' lengths, so the size() of a joined run can be used
// directly when plan() adds up the frame.
template <std::size_t... N>
constexpr Run<(N + ...)> join(const Run<N>&... parts) {
    Run<(N + ...)> out{};
    // The fold below goes through the parts left to right, and each copy finishes before `at`
    // moves on, so the parts land in argument order.
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return out;
}

constexpr std::int64_t objectType(XPCPayload::ObjectType type) { return static_cast<std::int64_t>(type); }

// In the order of SerializedUpdate::encode, XPCPayload::encodeEntries and the records' own entries.
// Every envelope: the header, the envelope's dictionary and its operation (the value follows).
constexpr auto kOperation = join(Run<kHeaderSize>{kMagic0, kMagic1, kVersion}, dictionary(2), name("operation"),
                                 tag(tagInt64));
// The payload's "type" record of each kind, up to its next value.
constexpr auto kFlowType = join(name("payload"), dictionary(3), name("type"), dictionary(1), name("objectType"),
                                int64(objectType(XPCPayload::ObjectType::flow)), name("parentPid"), tag(tagInt64));
// Ends with the tag of flowId, so the sixteen UUID bytes have to be the next thing written.
constexpr auto kDeltaType =
    join(name("payload"), dictionary(3), name("type"), dictionary(1), name("objectType"),
         int64(objectType(XPCPayload::ObjectType::flowStatisticsDelta)), name("flowId"), tag(tagUUID));
// This payload has two entries where the other kinds have three. The run stops after the record's
// dictionary tag because the entry count depends on which optional texts are present.
constexpr auto kMatchType = join(name("payload"), dictionary(2), name("type"), dictionary(1), name("objectType"),
                                 int64(objectType(XPCPayload::ObjectType::match)), name("payload"),
                                 tag(tagDictionary));

// A flow's record.
constexpr auto kFlowRecord = join(name("payload"), tag(tagDictionary));  // its count follows
constexpr auto kIdentifier = join(name("identifier"), tag(tagUUID));
// The name "parentPid" occurs twice in a flow's frame: beside "type" it carries the payload's
// parentPid, while this one, inside the flow's record, carries the flow's processPid.
constexpr auto kProcessPid = join(name("parentPid"), tag(tagInt64));
constexpr auto kStatus = join(name("status"), tag(tagInt64));
constexpr auto kProto = join(name("proto"), tag(tagInt64));
constexpr auto kURL = join(name("remoteDomain"), dictionary(1), name("relative"), tag(tagString));
// Used by both the flow's record and the match's record.
constexpr auto kVerdict = join(name("verdict"), tag(tagInt64));

// An endpoint up to its address bytes, for each shape: with or without a host name, IPv4 or IPv6.
template <std::size_t N>
constexpr auto endpointHeads(const char (&entry)[N]) {
    using Head = decltype(join(name(entry), dictionary(2), name("host"), tag(tagData), length(4)));
    // The four heads differ in their count and length values but not in size, which lets them
    // share one array type.
    std::array<Head, 4> heads{};
    // The index is named * 2 + v6: 0 is IPv4 without a host name, 1 IPv6 without, 2 IPv4 with, 3
    // IPv6 with. writeEndpoint() picks by the same formula. The entry count is 2 for host and
    // port, or 3 with hostName.
    for (std::uint32_t named = 0; named < 2; ++named)
        for (std::uint32_t v6 = 0; v6 < 2; ++v6)
            heads[named * 2 + v6] =
                join(name(entry), dictionary(2 + named), name("host"), tag(tagData), length(v6 ? 16 : 4));
    return heads;
}
constexpr auto kLocalEndpoint = endpointHeads("localEndpoint");
constexpr auto kRemoteEndpoint = endpointHeads("remoteEndpoint");
constexpr auto kPort = join(name("port"), tag(tagUInt64));
constexpr auto kHostName = join(name("hostName"), tag(tagString));

// A statistics delta's record, each run up to its value.
constexpr auto kInput = join(name("payload"), dictionary(5), name("input"), tag(tagInt64));
constexpr auto kOutput = join(name("output"), tag(tagInt64));
constexpr auto kInputFiltered = join(name("inputFiltered"), tag(tagInt64));
constexpr auto kOutputFiltered = join(name("outputFiltered"), tag(tagInt64));
constexpr auto kLastActivity = join(name("lastActivity"), tag(tagDouble));

// A rule match's record.
constexpr auto kMatching = join(name("matching"), tag(tagInt64));
// Carries no tag, unlike its neighbours: true and false are separate tags, so writeMatch() chooses
// the tag when it knows the value.
constexpr auto kMatch = name("match");
constexpr auto kDomain = join(name("domain"), tag(tagString));
constexpr auto kBundleId = join(name("bundleUniqueId"), tag(tagString));

// Writes forward from a pointer into room made for the whole frame.
struct FrameCursor {
    std::uint8_t* at;

    template <std::size_t N>
    void run(const Run<N>& bytes) {
        std::memcpy(at, bytes.data(), N);
        at += N;
    }
    void word(std::uint64_t value) {
        putLittle(at, value);
        at += 8;
    }
    void count(std::uint32_t value) {
        putLittle(at, value);
        at += 4;
    }
    void uuid(const UUID& value) {
        std::memcpy(at, value.bytes().data(), 16);
        at += 16;
    }
    // A text's length and bytes (its tag is in the run before).
    void text(std::string_view value) {
        // The cast loses nothing because the texts written here have passed frameText(), which
        // refuses sizes above UINT32_MAX.
        count(static_cast<std::uint32_t>(value.size()));
        if (!value.empty()) std::memcpy(at, value.data(), value.size());
        at += value.size();
    }
};

constexpr std::size_t kWordValue = 8;
constexpr std::size_t kUUIDValue = 16;
constexpr std::size_t kTextValue = 4;  // its length, before its bytes

// A text as the frame holds it, or nothing when it cannot go there at all. A text known
// to hold no NUL goes whole, unscanned.
std::optional<std::string_view> frameText(std::string_view text, bool mayHoldNul = true) {
    const std::string_view cut = mayHoldNul ? textBeforeNul(text) : text;
    // The frame stores a text's length in four bytes, so a longer text has no valid form.
    if (cut.size() > UINT32_MAX) return std::nullopt;
    return cut;
}

// Must match writeEndpoint() byte for byte. For localEndpoint with an IPv4 address the head is 35
// bytes, the address 4, the port's run 9 and its value 8, giving 56; a host name "a.io" adds 13 +
// 4 + 4, giving 77.
template <class Heads>
std::size_t endpointSize(const Heads& heads, const Endpoint& endpoint, const std::optional<std::string_view>& hostName) {
    std::size_t size = heads[0].size() + (endpoint.host().isIPv4() ? 4 : 16) + kPort.size() + kWordValue;
    if (hostName) size += kHostName.size() + kTextValue + hostName->size();
    return size;
}

template <class Heads>
void writeEndpoint(FrameCursor& out, const Heads& heads, const Endpoint& endpoint,
                   const std::optional<std::string_view>& hostName) {
    const IPAddress& host = endpoint.host();
    const bool v4 = host.isIPv4();
    out.run(heads[(hostName ? 2 : 0) + (v4 ? 0 : 1)]);
    // The chosen head already states the address length, 4 or 16, so exactly that many bytes must
    // follow it.
    const auto bytes = host.bytes();
    if (v4) {
        std::memcpy(out.at, bytes.data(), 4);
        out.at += 4;
    } else {
        std::memcpy(out.at, bytes.data(), 16);
        out.at += 16;
    }
    out.run(kPort);
    // The port is widened to eight bytes, as its unsigned 64-bit tag requires.
    out.word(endpoint.port());
    if (hostName) {
        out.run(kHostName);
        out.text(*hostName);
    }
}

}  // namespace

// Measures the frame and remembers what write() needs; write() may run only after this has
// returned true. The kind pointers are cleared first because write() chooses its branch by which
// one is set, and a planner used again must not keep the previous kind.
bool EnvelopeFrameWriter::plan(const SerializedUpdate& update, const XPCWireLimits& limits) {
    update_ = &update;
    flow_ = nullptr;
    delta_ = nullptr;
    match_ = nullptr;
    // Objects: the root and every container's entries; the deepest entry's depth (the root's is 1).
    std::size_t objects = 1 + 2 + 3 + 1;
    // The count above covers the root, operation and payload, the payload's three entries, and
    // objectType. The deepest of these is objectType: root 1, payload 2, type 3, objectType 4.
    std::size_t depth = 4;
    std::size_t size = kOperation.size() + kWordValue;
    const XPCPayload& payload = update.payload();
    if (const auto* flow = payload.get<XPCPayload::FlowPayload>()) {
        if (!flow->flow) return false;
        const Flow& f = *flow->flow;
        flow_ = &f;
        objects += 4;
        // The first word is the payload's parentPid, and kTextValue stands for the record's entry
        // count, which is also four bytes. The last three words are status, proto and verdict.
        size += kFlowType.size() + kWordValue + kFlowRecord.size() + kTextValue + kIdentifier.size() + kUUIDValue +
                kStatus.size() + kProto.size() + kVerdict.size() + 3 * kWordValue;
        const auto planEndpoint = [&](const auto& heads, const std::optional<Endpoint>& endpoint,
                                      std::optional<std::string_view>& hostName) {
            // Cleared before the early return, so an absent endpoint leaves no name from an
            // earlier plan.
            hostName.reset();
            if (!endpoint) return true;
            const auto& named = endpoint->hostName();
            // The endpoint's own dictionary plus host and port makes three objects; hostName makes
            // four.
            objects += named ? 4 : 3;
            // The endpoint's entries lie one level below the record's: root 1, payload 2, record
            // 3, endpoint 4, host 5.
            depth = 5;
            if (named) {
                hostName = frameText(*named, endpoint->hostNameHasNul());
                if (!hostName) return false;
            }
            size += endpointSize(heads, *endpoint, hostName);
            return true;
        };
        if (!planEndpoint(kLocalEndpoint, f.localEndpoint(), localHostName_) ||
            !planEndpoint(kRemoteEndpoint, f.remoteEndpoint(), remoteHostName_))
            return false;
        // writeFlow() decides by url_ alone whether to write the URL, so a value left from an
        // earlier plan would add an entry that was never measured.
        url_.reset();
        if (const auto& url = f.remoteURL()) {
            // A URL relative to a base is written as two records: left to the containers.
            if (url->baseURL()) return false;
            url_ = frameText(url->relativeString());
            if (!url_) return false;
            // Two objects: the remoteDomain dictionary and its "relative" string.
            objects += 2;
            depth = 5;
            size += kURL.size() + kTextValue + url_->size();
        }
        processPid_ = f.processPid();
        if (processPid_) {
            ++objects;
            size += kProcessPid.size() + kWordValue;
        }
    } else if (const auto* statistics = payload.get<XPCPayload::FlowStatisticsDeltaPayload>()) {
        if (!statistics->delta) return false;
        delta_ = statistics->delta.get();
        // The five statistics values, all of them present in each delta, which is why kInput can
        // hold a fixed count.
        objects += 5;
        size += kDeltaType.size() + kUUIDValue + kInput.size() + kOutput.size() + kInputFiltered.size() +
                kOutputFiltered.size() + kLastActivity.size() + 5 * kWordValue;
    } else if (const auto* match = payload.get<XPCPayload::MatchPayload>()) {
        if (!match->match) return false;
        const RuleMatch& m = *match->match;
        match_ = &m;
        // No third entry beside "type" and "payload"; the match's own three.
        objects += 3 - 1;
        // kTextValue is again the record's entry count, and the lone 1 is the boolean's tag, which
        // has no value bytes after it.
        size += kMatchType.size() + kTextValue + kMatching.size() + kWordValue + kMatch.size() + 1 + kVerdict.size() +
                kWordValue;
        // A missing text is a success that adds nothing; false is kept for a text that is present
        // but cannot be framed.
        const auto planText = [&](const std::optional<std::string>& text, std::size_t run,
                                  std::optional<std::string_view>& held) {
            held.reset();
            if (!text) return true;
            ++objects;
            held = frameText(*text);
            if (!held) return false;
            size += run + kTextValue + held->size();
            return true;
        };
        if (!planText(m.domain, kDomain.size(), domain_) || !planText(m.bundleUniqueId, kBundleId.size(), bundleId_))
            return false;
    } else {
        // Other kinds of payload have no layout here.
        return false;
    }
    // Stored before the limits are tested, so it describes a usable frame only when the result is
    // true.
    size_ = size;
    // A frame exactly at a limit is accepted. The depth must also stay within kDepthCeiling,
    // however high the caller's own limit is.
    return size <= limits.maxBytes && objects <= limits.maxObjects && depth <= std::min(limits.maxDepth, kDepthCeiling);
}

// `at` must point to at least size_ writable bytes. The kind's method starts where this cursor
// stands and does not report its end, so nothing can be appended after it here.
void EnvelopeFrameWriter::write(std::uint8_t* at) const {
    FrameCursor out{at};
    out.run(kOperation);
    out.word(static_cast<std::uint64_t>(update_->operation()));
    if (flow_)
        writeFlow(out.at);
    else if (delta_)
        writeDelta(out.at);
    else
        writeMatch(out.at);
}

void EnvelopeFrameWriter::writeFlow(std::uint8_t* at) const {
    FrameCursor out{at};
    const Flow& f = *flow_;
    out.run(kFlowType);
    // The braces widen the pid to the eight bytes its tag promises and would not compile for a
    // type that could lose values.
    out.word(static_cast<std::uint64_t>(std::int64_t{update_->payload().get<XPCPayload::FlowPayload>()->parentPid}));
    const auto& local = f.localEndpoint();
    const auto& remote = f.remoteEndpoint();
    out.run(kFlowRecord);
    // Identifier, status, proto and verdict are the fixed four. A flow with both endpoints but no
    // pid or URL gives 4 + 1 + 1 = 6. Each condition must agree with the matching test below, or a
    // reader would miscount the entries.
    out.count(4 + (local ? 1 : 0) + (remote ? 1 : 0) + (processPid_ ? 1 : 0) + (url_ ? 1 : 0));
    out.run(kIdentifier);
    out.uuid(f.identifier());
    if (local) writeEndpoint(out, kLocalEndpoint, *local, localHostName_);
    if (remote) writeEndpoint(out, kRemoteEndpoint, *remote, remoteHostName_);
    if (processPid_) {
        out.run(kProcessPid);
        out.word(static_cast<std::uint64_t>(std::int64_t{*processPid_}));
    }
    out.run(kStatus);
    out.word(static_cast<std::uint64_t>(rawValue(f.status())));
    out.run(kProto);
    out.word(static_cast<std::uint64_t>(rawValue(f.proto())));
    if (url_) {
        out.run(kURL);
        out.text(*url_);
    }
    out.run(kVerdict);
    out.word(static_cast<std::uint64_t>(rawValue(f.verdict())));
}

void EnvelopeFrameWriter::writeDelta(std::uint8_t* at) const {
    FrameCursor out{at};
    // The flow's id comes from the payload, while the numbers below come from the delta's own
    // value.
    out.run(kDeltaType);
    out.uuid(update_->payload().get<XPCPayload::FlowStatisticsDeltaPayload>()->flowId);
    const StatisticsStruct& s = delta_->value;
    out.run(kInput);
    out.word(static_cast<std::uint64_t>(s.input));
    out.run(kOutput);
    out.word(static_cast<std::uint64_t>(s.output));
    out.run(kInputFiltered);
    out.word(static_cast<std::uint64_t>(s.inputFiltered));
    out.run(kOutputFiltered);
    out.word(static_cast<std::uint64_t>(s.outputFiltered));
    out.run(kLastActivity);
    // The double goes out as its bit pattern through the same eight-byte path as the integers; the
    // tag in the run before tells them apart.
    out.word(doubleBits(s.lastActivity));
}

void EnvelopeFrameWriter::writeMatch(std::uint8_t* at) const {
    FrameCursor out{at};
    const RuleMatch& m = *match_;
    out.run(kMatchType);
    // Matching, match and verdict are the fixed three; a match with a domain and no bundle id has
    // 3 + 1 = 4 entries.
    out.count(3 + (domain_ ? 1 : 0) + (bundleId_ ? 1 : 0));
    out.run(kMatching);
    out.word(static_cast<std::uint64_t>(m.matching.rawValue()));
    out.run(kMatch);
    *out.at++ = m.match ? tagTrue : tagFalse;
    // Tests the planned view rather than its length, so a text that is present but empty is still
    // written, with length 0, as plan() counted it.
    if (domain_) {
        out.run(kDomain);
        out.text(*domain_);
    }
    if (bundleId_) {
        out.run(kBundleId);
        out.text(*bundleId_);
    }
    out.run(kVerdict);
    out.word(static_cast<std::uint64_t>(rawValue(m.verdict)));
}

}  // namespace kestovar
