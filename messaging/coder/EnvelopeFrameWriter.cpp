#include "messaging/coder/EnvelopeFrameWriter.h"

#include <cstring>

#include "platform/xpc/XPCWireTags.h"
#include "shared/model/AppProcess.h"
#include "shared/model/RuleMatch.h"

namespace kestovar {

using namespace xpc_wire;

namespace {

// Writes the frame form forward from a pointer into room made for all of it.
struct FrameCursor {
    std::uint8_t* at;

    void header() {
        at[0] = kMagic0;
        at[1] = kMagic1;
        at[2] = kVersion;
        at += kHeaderSize;
    }
    // Names are literals: their lengths are known here, and the copies become plain stores.
    template <std::size_t N>
    void name(const char (&text)[N]) {
        putLittle(at, static_cast<std::uint32_t>(N - 1));
        std::memcpy(at + 4, text, N - 1);
        at += 4 + (N - 1);
    }
    void dictionary(std::uint32_t count) {
        at[0] = tagDictionary;
        putLittle(at + 1, count);
        at += 5;
    }
    void word(std::uint8_t tag, std::uint64_t value) {
        at[0] = tag;
        putLittle(at + 1, value);
        at += 9;
    }
    void boolean(bool value) { *at++ = value ? tagTrue : tagFalse; }
    void int64(std::int64_t value) { word(tagInt64, static_cast<std::uint64_t>(value)); }
    void uint64(std::uint64_t value) { word(tagUInt64, value); }
    void float64(double value) { word(tagDouble, doubleBits(value)); }
    void uuid(const UUID& value) {
        at[0] = tagUUID;
        std::memcpy(at + 1, value.bytes().data(), 16);
        at += 17;
    }
    void blob(std::uint8_t tag, const void* data, std::size_t size) {
        at[0] = tag;
        putLittle(at + 1, static_cast<std::uint32_t>(size));
        if (size != 0) std::memcpy(at + 5, data, size);
        at += 5 + size;
    }
    void string(std::string_view text) { blob(tagString, text.data(), text.size()); }
};

// Frame sizes: an entry's name, a word value, a UUID, a container's head, a text or byte value.
template <std::size_t N>
constexpr std::size_t nameSize(const char (&)[N]) {
    return 4 + (N - 1);
}
constexpr std::size_t kBool = 1;
constexpr std::size_t kWord = 9;
constexpr std::size_t kUUID = 17;
constexpr std::size_t kHead = 5;
constexpr std::size_t blobSize(std::size_t n) {
    return 5 + n;
}

// The envelope's two entries and the payload's "type" record and "payload" head: what every envelope holds.
constexpr std::size_t kEnvelopeFixed = kHeaderSize + kHead + nameSize("operation") + kWord + nameSize("payload") +
                                       kHead + nameSize("type") + kHead + nameSize("objectType") + kWord +
                                       nameSize("payload") + kHead;

// A text as the frame holds it, or nothing when it cannot go there at all.
std::optional<std::string_view> frameText(std::string_view text) {
    const std::string_view cut = textBeforeNul(text);
    if (cut.size() > UINT32_MAX) return std::nullopt;
    return cut;
}

std::size_t endpointSize(const Endpoint& endpoint, const std::optional<std::string_view>& hostName) {
    std::size_t size = kHead + nameSize("host") + blobSize(endpoint.host().bytes().size()) + nameSize("port") + kWord;
    if (hostName) size += nameSize("hostName") + blobSize(hostName->size());
    return size;
}

void writeEndpoint(FrameCursor& out, const Endpoint& endpoint, const std::optional<std::string_view>& hostName) {
    out.dictionary(hostName ? 3 : 2);
    out.name("host");
    const auto bytes = endpoint.host().bytes();
    out.blob(tagData, bytes.data(), bytes.size());
    out.name("port");
    out.uint64(endpoint.port());
    if (hostName) {
        out.name("hostName");
        out.string(*hostName);
    }
}

}  // namespace

std::optional<EnvelopeFrameWriter> EnvelopeFrameWriter::plan(const SerializedUpdate& update,
                                                             const XPCWireLimits& limits) {
    EnvelopeFrameWriter writer;
    writer.update_ = &update;
    // Objects: the root and every container's entries; the deepest entry's depth (the root's is 1).
    std::size_t objects = 1 + 2 + 3 + 1;
    std::size_t depth = 4;
    if (const auto* flow = update.payload().get<XPCPayload::FlowPayload>()) {
        if (!flow->flow) return std::nullopt;
        const Flow& f = *flow->flow;
        writer.flow_ = &f;
        objects += 4;
        const auto holdName = [&](const std::optional<Endpoint>& endpoint, std::optional<std::string_view>& name) {
            if (!endpoint) return true;
            objects += endpoint->hostName() ? 4 : 3;
            depth = 5;
            if (!endpoint->hostName()) return true;
            name = frameText(*endpoint->hostName());
            return name.has_value();
        };
        if (!holdName(f.localEndpoint(), writer.localHostName_) || !holdName(f.remoteEndpoint(), writer.remoteHostName_))
            return std::nullopt;
        if (const auto& url = f.remoteURL()) {
            // A URL relative to a base is written as two records: left to the containers.
            if (url->baseURL()) return std::nullopt;
            writer.url_ = frameText(url->relativeString());
            if (!writer.url_) return std::nullopt;
            objects += 2;
            depth = 5;
        }
        if (const auto pid = f.processPid()) {
            writer.processPid_ = *pid;
            ++objects;
        }
    } else if (const auto* statistics = update.payload().get<XPCPayload::FlowStatisticsDeltaPayload>()) {
        if (!statistics->delta) return std::nullopt;
        writer.delta_ = statistics->delta.get();
        objects += 5;
    } else if (const auto* match = update.payload().get<XPCPayload::MatchPayload>()) {
        if (!match->match) return std::nullopt;
        const RuleMatch& m = *match->match;
        writer.match_ = &m;
        // No third entry beside "type" and "payload"; the match's own three.
        objects += 3 - 1;
        const auto holdText = [&](const std::optional<std::string>& text, std::optional<std::string_view>& held) {
            if (!text) return true;
            ++objects;
            held = frameText(*text);
            return held.has_value();
        };
        if (!holdText(m.domain, writer.domain_) || !holdText(m.bundleUniqueId, writer.bundleId_)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    writer.size_ = writer.measure();
    if (writer.size_ > limits.maxBytes || objects > limits.maxObjects || depth > std::min(limits.maxDepth, kDepthCeiling))
        return std::nullopt;
    return writer;
}

std::size_t EnvelopeFrameWriter::measure() const {
    if (match_) {
        std::size_t size = kEnvelopeFixed + nameSize("matching") + kWord + nameSize("match") + kBool +
                           nameSize("verdict") + kWord;
        if (domain_) size += nameSize("domain") + blobSize(domain_->size());
        if (bundleId_) size += nameSize("bundleUniqueId") + blobSize(bundleId_->size());
        return size;
    }
    if (delta_)
        return kEnvelopeFixed + nameSize("flowId") + kUUID + nameSize("input") + nameSize("output") +
               nameSize("inputFiltered") + nameSize("outputFiltered") + nameSize("lastActivity") + 5 * kWord;
    const Flow& f = *flow_;
    std::size_t size = kEnvelopeFixed + nameSize("parentPid") + kWord + nameSize("identifier") + kUUID +
                       nameSize("status") + nameSize("proto") + nameSize("verdict") + 3 * kWord;
    if (f.localEndpoint()) size += nameSize("localEndpoint") + endpointSize(*f.localEndpoint(), localHostName_);
    if (f.remoteEndpoint()) size += nameSize("remoteEndpoint") + endpointSize(*f.remoteEndpoint(), remoteHostName_);
    if (processPid_) size += nameSize("parentPid") + kWord;
    if (url_) size += nameSize("remoteDomain") + kHead + nameSize("relative") + blobSize(url_->size());
    return size;
}

// In the order of SerializedUpdate::encode, XPCPayload::encodeEntries and the records' own entries.
void EnvelopeFrameWriter::write(std::uint8_t* at) const {
    FrameCursor out{at};
    out.header();
    out.dictionary(2);
    out.name("operation");
    out.int64(static_cast<std::int64_t>(update_->operation()));
    out.name("payload");
    out.dictionary(match_ ? 2 : 3);
    out.name("type");
    out.dictionary(1);
    out.name("objectType");
    if (match_) {
        const RuleMatch& m = *match_;
        out.int64(static_cast<std::int64_t>(XPCPayload::ObjectType::match));
        out.name("payload");
        out.dictionary(3 + (domain_ ? 1 : 0) + (bundleId_ ? 1 : 0));
        out.name("matching");
        out.int64(m.matching.rawValue());
        out.name("match");
        out.boolean(m.match);
        if (domain_) {
            out.name("domain");
            out.string(*domain_);
        }
        if (bundleId_) {
            out.name("bundleUniqueId");
            out.string(*bundleId_);
        }
        out.name("verdict");
        out.int64(rawValue(m.verdict));
        return;
    }
    if (delta_) {
        const auto& payload = *update_->payload().get<XPCPayload::FlowStatisticsDeltaPayload>();
        out.int64(static_cast<std::int64_t>(XPCPayload::ObjectType::flowStatisticsDelta));
        out.name("flowId");
        out.uuid(payload.flowId);
        out.name("payload");
        out.dictionary(5);
        const StatisticsStruct& s = delta_->value;
        out.name("input");
        out.int64(s.input);
        out.name("output");
        out.int64(s.output);
        out.name("inputFiltered");
        out.int64(s.inputFiltered);
        out.name("outputFiltered");
        out.int64(s.outputFiltered);
        out.name("lastActivity");
        out.float64(s.lastActivity);
        return;
    }
    const auto& payload = *update_->payload().get<XPCPayload::FlowPayload>();
    const Flow& f = *flow_;
    out.int64(static_cast<std::int64_t>(XPCPayload::ObjectType::flow));
    out.name("parentPid");
    out.int64(payload.parentPid);
    out.name("payload");
    out.dictionary(4 + (f.localEndpoint() ? 1 : 0) + (f.remoteEndpoint() ? 1 : 0) + (processPid_ ? 1 : 0) +
                   (url_ ? 1 : 0));
    out.name("identifier");
    out.uuid(f.identifier());
    if (f.localEndpoint()) {
        out.name("localEndpoint");
        writeEndpoint(out, *f.localEndpoint(), localHostName_);
    }
    if (f.remoteEndpoint()) {
        out.name("remoteEndpoint");
        writeEndpoint(out, *f.remoteEndpoint(), remoteHostName_);
    }
    if (processPid_) {
        out.name("parentPid");
        out.int64(*processPid_);
    }
    out.name("status");
    out.int64(rawValue(f.status()));
    out.name("proto");
    out.int64(rawValue(f.proto()));
    if (url_) {
        out.name("remoteDomain");
        out.dictionary(1);
        out.name("relative");
        out.string(*url_);
    }
    out.name("verdict");
    out.int64(rawValue(f.verdict()));
}

}  // namespace kestovar
