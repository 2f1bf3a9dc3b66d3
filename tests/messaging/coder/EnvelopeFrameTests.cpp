// The envelopes the frame encoder writes directly (a flow update, a flow's statistics delta, a rule match): the
// same bytes as the containers write and as the object tree's frame, for flows of every shape, and
// the same errors wherever the wire limits refuse them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/coder/EnvelopeFrameWriter.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpc/XPCWireTags.h"
#include "shared/model/AppProcess.h"
#include "shared/model/FrameEntries.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"
#include "tests/messaging/coder/FrameCoderScenarios.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;
using Bytes = std::vector<std::uint8_t>;

// One flow to build, written as a positional aggregate: a shape lists its fields in declaration
// order and leaves the tail to the defaults. Inserting or reordering a field shifts the meaning of
// the lists in flowShapes(); in the entry "deleted", for instance, the 0 is parentPid and
// Op::delete_ the operation.
struct FlowShape {
    std::string label;
    std::optional<Endpoint> local;
    std::optional<Endpoint> remote;
    std::optional<std::string> url;
    bool withProcess = false;
    FlowStatus status = FlowStatus::open;
    FlowProto proto = FlowProto::TCP;
    FlowVerdict verdict = FlowVerdict::allow;
    std::int32_t parentPid = 501;
    Op operation = Op::update;
};

// The address must parse, as the result of fromString is dereferenced. A host name of nullopt and
// an empty one are different cases, and both appear among the shapes.
Endpoint endpoint(const char* address, std::optional<std::string> hostName, std::uint16_t port) {
    return Endpoint(*IPAddress::fromString(address), std::move(hostName), port);
}

// Tests refer to these shapes by position through directEnvelopes(): 0 has nothing optional, 3
// both endpoints, 11 only a URL, and 15 both endpoints, a host name, a URL and a process. Add new
// shapes after the existing ones, or those tests silently work on another shape. The labels count
// too: the reader test searches them for "non-ASCII" and "invalid UTF-8".
std::vector<FlowShape> flowShapes() {
    const std::string longName(300, 'h');
    const std::string longURL = "https://www.example.org/" + std::string(5000, 'p') + "?q=1";
    // Strings holding a NUL are built with an explicit length, since a plain literal would end at
    // it: "ab\0cd" has 5 bytes. The literal "a\xff\xfe" "b" is split because b is a hex digit and
    // would otherwise join the escape before it.
    std::vector<FlowShape> shapes = {
        {"no endpoints", std::nullopt, std::nullopt},
        {"local only", endpoint("10.0.0.2", std::nullopt, 51000), std::nullopt},
        {"remote only, named", std::nullopt, endpoint("93.184.216.34", "www.example.org", 443)},
        {"both, IPv6 and IPv4", endpoint("fe80::2", std::nullopt, 51000),
         endpoint("93.184.216.34", "www.example.org", 443)},
        {"both IPv6, both named", endpoint("::1", "localhost", 0), endpoint("2001:db8::1", "h", 65535)},
        {"empty host name", std::nullopt, endpoint("1.2.3.4", "", 80)},
        {"long host name", endpoint("192.168.1.20", longName, 1), endpoint("8.8.8.8", longName + "x", 53)},
        {"non-ASCII host name", std::nullopt, endpoint("1.2.3.4", "bücher.例え.テスト", 443)},
        {"host name with a NUL", std::nullopt, endpoint("1.2.3.4", std::string("ab\0cd", 5), 443)},
        {"host name of invalid UTF-8", std::nullopt, endpoint("1.2.3.4", std::string("a\xff\xfe" "b"), 443)},
        {"URL", endpoint("fe80::2", std::nullopt, 51000), endpoint("93.184.216.34", "www.example.org", 443),
         "https://www.example.org/assets/application-4f2a.js?v=12"},
        {"short URL", std::nullopt, std::nullopt, "h"},
        {"long URL", std::nullopt, endpoint("1.2.3.4", std::nullopt, 443), longURL},
        {"non-ASCII URL", std::nullopt, std::nullopt, "https://bücher.example/ß?ü=€"},
        {"URL with a NUL", std::nullopt, std::nullopt, std::string("https://a/\0b", 12)},
        {"with its process", endpoint("10.0.0.2", std::nullopt, 1), endpoint("10.0.0.3", "n", 2), "u", true},
        {"new, no parent", std::nullopt, std::nullopt, std::nullopt, false, FlowStatus::new_, FlowProto::any,
         FlowVerdict::needsMoreData, -1, Op::new_},
        {"deleted", std::nullopt, std::nullopt, std::nullopt, false, FlowStatus::closed, FlowProto::UDP,
         FlowVerdict::block, 0, Op::delete_},
    };
    // Combines the four statuses, three protocols and four verdicts listed here into 48 shapes, at
    // positions 18 to 65. The other fields stay the same, so a failure points at the enum values
    // its label names.
    for (auto status : {FlowStatus::undefined, FlowStatus::new_, FlowStatus::open, FlowStatus::closed})
        for (auto proto : {FlowProto::any, FlowProto::TCP, FlowProto::UDP})
            for (auto verdict : {FlowVerdict::needsMoreData, FlowVerdict::block, FlowVerdict::allow, FlowVerdict::ask}) {
                FlowShape shape{"status " + displayText(status) + ", " + displayText(proto) + ", " + displayText(verdict),
                                std::nullopt, endpoint("1.1.1.1", std::nullopt, 7)};
                shape.status = status;
                shape.proto = proto;
                shape.verdict = verdict;
                shapes.push_back(shape);
            }
    return shapes;
}

// Keeps the process a flow refers to alive with the update.
struct Envelope {
    std::string label;
    // Members are destroyed in reverse order, so the update and its hold on the flow go first and
    // the process last. Null for an envelope without one.
    std::shared_ptr<AppProcess> process;
    SerializedUpdate update;
};

Envelope flowEnvelope(const FlowShape& shape) {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setStatus(shape.status);
    flow->setProto(shape.proto);
    flow->setVerdict(shape.verdict);
    flow->setLocalEndpoint(shape.local);
    flow->setRemoteEndpoint(shape.remote);
    if (shape.url) flow->setRemoteURL(URL::fromString(*shape.url));
    std::shared_ptr<AppProcess> process;
    if (shape.withProcess) {
        process = std::make_shared<AppProcess>("/usr/bin/curl", 4242);
        flow->setProcess(process, process->pid());
    }
    return {shape.label, process, SerializedUpdate(shape.operation, XPCPayload::flow(shape.parentPid, flow))};
}

Envelope deltaEnvelope(std::string label, StatisticsStruct counters, Op operation = Op::update) {
    return {std::move(label), nullptr,
            SerializedUpdate(operation, XPCPayload::flowStatisticsDelta(
                                            *UUID::fromString("0F9A0D43-2A5B-4F3C-8E2D-6A1B2C3D4E5F"),
                                            std::make_shared<StatisticsDelta>(counters)))};
}

// The envelopes the writer takes.
std::vector<Envelope> directEnvelopes() {
    // Flows come first, in the order of flowShapes(), then three deltas at 66 to 68. The limit and
    // reader tests take back() as their delta, so the extreme one must stay last.
    std::vector<Envelope> envelopes;
    for (const auto& shape : flowShapes()) envelopes.push_back(flowEnvelope(shape));
    envelopes.push_back(deltaEnvelope("zero delta", {}));
    envelopes.push_back(deltaEnvelope("delta", {1200, 64000, 0, 0, 700'000'123.25}));
    // The ends of the 64-bit range, both signs, and a negative zero, which compares equal to 0.0
    // and differs from it only in its sign bit. The byte comparisons and doubleBits in
    // recordText() both notice a lost sign.
    envelopes.push_back(deltaEnvelope("extreme delta",
                                      {INT64_MAX, INT64_MIN, -1, 1, -0.0}, Op::new_));
    return envelopes;
}

Envelope matchEnvelope(std::string label, RuleMatch match, Op operation = Op::new_) {
    return {std::move(label), nullptr,
            SerializedUpdate(operation, XPCPayload::match(std::make_shared<RuleMatch>(std::move(match))))};
}

// The limit test picks the first three by position: neither text, both texts, and the domain
// alone. Keep them in front when adding cases.
std::vector<Envelope> matchEnvelopes() {
    const std::string longText(5000, 'd');
    // The conditions are bits in a signed 64-bit value: INT64_MIN has the top bit alone and -1 has
    // them all, so both cases exercise the sign.
    std::vector<Envelope> envelopes = {
        matchEnvelope("no match, nothing optional", RuleMatch(MatchItem(), false, std::nullopt, std::nullopt, FlowVerdict::allow)),
        matchEnvelope("match, domain and bundle",
                      RuleMatch({MatchItem::remote, MatchItem::domain}, true, "example.org", "com.example.app|org.x",
                                FlowVerdict::block)),
        matchEnvelope("domain only", RuleMatch(MatchItem::domain, true, "a.b", std::nullopt, FlowVerdict::block)),
        matchEnvelope("bundle only", RuleMatch(MatchItem(), false, std::nullopt, "/usr/bin/curl", FlowVerdict::allow),
                      Op::update),
        matchEnvelope("empty texts", RuleMatch(MatchItem::hardwired, true, "", "", FlowVerdict::ask)),
        matchEnvelope("long texts", RuleMatch(MatchItem(), false, longText, longText + "b", FlowVerdict::allow)),
        matchEnvelope("non-ASCII texts", RuleMatch(MatchItem(), true, "bücher.例え", "ß|テスト", FlowVerdict::allow)),
        matchEnvelope("texts with a NUL",
                      RuleMatch(MatchItem(), true, std::string("ab\0cd", 5), std::string("\0x", 2), FlowVerdict::allow)),
        matchEnvelope("text of invalid UTF-8", RuleMatch(MatchItem(), true, std::string("a\xff\xfe" "b"), std::nullopt,
                                                         FlowVerdict::allow)),
        matchEnvelope("extreme conditions", RuleMatch(MatchItem(INT64_MIN), true, std::nullopt, std::nullopt,
                                                      FlowVerdict::allow), Op::delete_),
        matchEnvelope("every condition", RuleMatch(MatchItem(-1), true, "x", "y", FlowVerdict::block)),
    };
    for (auto verdict : {FlowVerdict::needsMoreData, FlowVerdict::block, FlowVerdict::allow, FlowVerdict::ask})
        envelopes.push_back(matchEnvelope("verdict " + displayText(verdict),
                                          RuleMatch(MatchItem::protocol, true, std::nullopt, "k", verdict)));
    return envelopes;
}

// Every envelope the writer takes: flows and deltas (also read directly) and matches.
std::vector<Envelope> writtenEnvelopes() {
    // Matches are kept out of directEnvelopes() because the reader test treats a payload there
    // that is not a flow as a delta.
    auto envelopes = directEnvelopes();
    for (auto& envelope : matchEnvelopes()) envelopes.push_back(std::move(envelope));
    return envelopes;
}

// What the frame encoder writes without the direct writer: one pass, container by container, and
// the object tree's frame (all three the same).
Bytes genericFrame(const SerializedUpdate& update, const XPCWireLimits& limits = {}) {
    XPCFrameEncoder encoder(limits);
    Bytes onePass, byContainers;
    // The last argument selects the way: true writes in one pass, false container by container.
    // Both run the same encode() body, so a difference can come only from the encoder.
    encoder.appendWith(onePass, [&](Encoder& e) { update.encode(e); }, {}, typeid(SerializedUpdate), true);
    encoder.appendWith(byContainers, [&](Encoder& e) { update.encode(e); }, {}, typeid(SerializedUpdate), false);
    // EXPECT rather than ASSERT, as gtest's fatal assertions need a function returning void. A
    // mismatch is reported here and the one-pass bytes still go back as the reference.
    EXPECT_EQ(onePass, byContainers);
    EXPECT_EQ(encodeXPCFrame(XPCEncoder::encode(update), limits).bytes, onePass);
    return onePass;
}

TEST(EnvelopeFrameWriterTest, WritesTheBytesTheContainersWrite) {
    // One encoder serves the whole loop, so anything it kept from one envelope would show in the
    // bytes of the next.
    XPCFrameEncoder encoder;
    for (const auto& envelope : writtenEnvelopes()) {
        SCOPED_TRACE(envelope.label);
        EnvelopeFrameWriter writer;
        // plan() comes first: it says whether the writer takes this update, and size() and write()
        // depend on what it worked out. ASSERT ends the test on a refusal, before those calls are
        // made on an unplanned writer.
        ASSERT_TRUE(writer.plan(envelope.update, {})) << "not written directly";
        const Bytes expected = genericFrame(envelope.update);
        EXPECT_EQ(writer.size(), expected.size());
        // write() gets a pointer and no length, so the buffer must already have size() bytes.
        Bytes written(writer.size());
        writer.write(written.data());
        EXPECT_EQ(written, expected);

        // Appended after what the buffer holds, and lent.
        Bytes appended = {0xAA, 0xBB};
        // Returns the bytes added, not the new length of the buffer: the two bytes already there
        // are not counted, and the comparison below skips them.
        EXPECT_EQ(encoder.append(appended, envelope.update), expected.size());
        EXPECT_EQ(Bytes(appended.begin() + 2, appended.end()), expected)
            << coder_test::hex(appended) << "\n" << coder_test::hex(expected);
        Bytes lent;
        encoder.lend(envelope.update, [&](std::span<const std::uint8_t> frame) { lent.assign(frame.begin(), frame.end()); });
        EXPECT_EQ(lent, expected);
        EXPECT_EQ(XPCFrameEncoder::encode(envelope.update), expected);
    }
}

TEST(EnvelopeFrameWriterTest, LeavesOtherEnvelopesToTheContainers) {
    auto base = URL::fromString("https://example.org/");
    auto flow = std::make_shared<Flow>(UUID::random(), nullptr);
    // A relative URL with a base; the URLs in flowShapes() have none, and the base is what makes
    // plan() refuse this flow.
    flow->setRemoteURL(URL::fromString("a/b", std::make_shared<const URL>(*base)));
    const std::vector<Envelope> others = {
        {"URL with a base", nullptr, SerializedUpdate(Op::update, XPCPayload::flow(1, flow))},
        {"flow missing", nullptr, SerializedUpdate(Op::update, XPCPayload::flow(1, nullptr))},
        {"delta missing", nullptr, SerializedUpdate(Op::update, XPCPayload::flowStatisticsDelta(UUID(), nullptr))},
        {"match missing", nullptr, SerializedUpdate(Op::new_, XPCPayload::match(nullptr))},
        {"process", nullptr, SerializedUpdate(Op::new_, XPCPayload::appProcess("k", std::make_shared<AppProcess>("/x", 3)))},
        {"ping", nullptr, SerializedUpdate(Op::update, XPCPayload::ping())},
        {"unsupported", nullptr, SerializedUpdate(Op::update, XPCPayload::unsupported())},
    };
    for (const auto& envelope : others) {
        SCOPED_TRACE(envelope.label);
        EXPECT_FALSE(EnvelopeFrameWriter().plan(envelope.update, {}));
        // The frame or the error of the containers' way.
        EXPECT_EQ(coder_test::frameEncoding(envelope.update), coder_test::treeEncoding(envelope.update));
    }
}

TEST(EnvelopeFrameWriterTest, WireLimitsRefuseAsTheyRefuseTheContainers) {
    const std::vector<Envelope> envelopes = directEnvelopes();
    const std::vector<Envelope> matches = matchEnvelopes();
    for (const Envelope* envelope : {&envelopes[0], &envelopes[3], &envelopes[11], &envelopes[15], &envelopes.back(),
                                     &matches[0], &matches[1], &matches[2]}) {
        SCOPED_TRACE(envelope->label);
        // Encoded under the default limits to learn the exact length. Limits of size - 1 and size
        // then lie either side of it, so a check that is off by one in only one of the two ways
        // gives differing outcomes.
        const std::size_t size = genericFrame(envelope->update).size();
        std::vector<XPCWireLimits> limits;
        for (std::size_t bytes : {size - 1, size}) limits.push_back({.maxBytes = bytes});
        // Each entry sets a single limit and leaves the others at their defaults, so one limit is
        // tested at a time. The closely spaced counts let a refusal fall at different points
        // within an envelope, and both ways must agree at each of them.
        for (std::size_t objects : {5u, 8u, 9u, 10u, 11u, 12u, 13u, 20u, 21u, 22u, 25u, 1000u}) limits.push_back({.maxObjects = objects});
        for (std::size_t depth : {1u, 3u, 4u, 5u}) limits.push_back({.maxDepth = depth});
        for (const auto& limit : limits) {
            SCOPED_TRACE(testing::Message() << limit.maxBytes << " bytes, " << limit.maxObjects << " objects, depth "
                                            << limit.maxDepth);
            EXPECT_EQ(coder_test::frameEncoding(envelope->update, limit),
                      coder_test::treeEncoding(envelope->update, limit));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reading: flows and deltas in the layout they are written in are read straight from the checked
// frame; anything else through the containers. Either way the records and errors are those of the
// object tree's decoder.

const ModelFactory& factory() {
    // Held in a static, so it is obtained on first use and the returned reference stays valid for
    // later tests.
    static const auto held = ModelFactoryFor<SharedModelTypes>::shared();
    return *held;
}

std::string endpointText(const std::optional<Endpoint>& endpoint) {
    if (!endpoint) return "-";
    return endpoint->host().presentation() + "/" + std::to_string(endpoint->port()) + "/" +
           (endpoint->hostName() ? "name:" + *endpoint->hostName() : "no name");
}

// Everything a decoded envelope holds.
std::string recordText(const SerializedUpdate& update) {
    // Two readings count as equal when their texts are, so a field left out here is one the reader
    // tests cannot check. Extend the text when a record gains a field.
    std::string text = std::string(updateTypeText(update.operation())) + " " + update.payload().description();
    if (const auto* p = update.payload().get<XPCPayload::FlowPayload>()) {
        const Flow& f = *p->flow;
        text += " pid " + std::to_string(p->parentPid) + " id " + f.identifier().uuidString() + " local " +
                endpointText(f.localEndpoint()) + " remote " + endpointText(f.remoteEndpoint()) + " status " +
                std::to_string(rawValue(f.status())) + " proto " + std::to_string(rawValue(f.proto())) + " verdict " +
                std::to_string(rawValue(f.verdict())) + " url ";
        if (const auto& url = f.remoteURL()) {
            text += std::string(url->relativeString());
            if (url->baseURL()) text += " base " + std::string(url->baseURL()->relativeString());
        } else {
            text += "-";
        }
        // The brackets tell an empty domain, [], from an absent one, -.
        text += " domain " + (f.domain() ? "[" + *f.domain() + "]" : std::string("-"));
        text += f.connectionClassComputed() ? " class computed" : " class not computed";
    }
    if (const auto* p = update.payload().get<XPCPayload::FlowStatisticsDeltaPayload>()) {
        const StatisticsStruct& s = p->delta->value;
        // The time is compared by its bits because to_string on a double keeps six decimals and
        // would hide a smaller difference.
        text += " flow " + p->flowId.uuidString() + " " + std::to_string(s.input) + " " + std::to_string(s.output) +
                " " + std::to_string(s.inputFiltered) + " " + std::to_string(s.outputFiltered) + " " +
                std::to_string(xpc_wire::doubleBits(s.lastActivity));
    }
    return text;
}

// The envelope read from `frame` by the frame decoder, and from the frame's object tree.
std::string frameReading(XPCFrameDecoder& decoder, const Bytes& frame) {
    // outcome() turns the result or the error into text, so success and failure are compared
    // alike; a good result starts with "ok ". The caller's decoder is used for many frames, failed
    // ones included, so a reading must not depend on the one before.
    return coder_test::outcome([&] {
        std::optional<SerializedUpdate> update;
        decoder.decodeWith(frame, [&](Decoder& d) { update.emplace(d, factory()); });
        return recordText(*update);
    });
}

// The reference for the frame decoder. It works in two steps, bytes to object tree and tree to
// update, and an error from either becomes the text.
std::string treeReading(const Bytes& frame) {
    return coder_test::outcome([&] {
        const XPCObject tree = decodeXPCFrame(frame);
        std::optional<SerializedUpdate> update;
        XPCDecoder::decodeWith(tree, [&](Decoder& d) { update.emplace(d, factory()); });
        return recordText(*update);
    });
}

// The node of the entry `name` of the dictionary at `dictionary`.
std::uint32_t entryNode(const XPCFrameIndex& index, std::uint32_t dictionary, std::string_view name) {
    // Nodes lie parent first: the entries of a dictionary start right after it, and next skips an
    // entry's whole subtree. The loop therefore visits direct entries only and ends at the
    // dictionary's own next.
    for (std::uint32_t c = dictionary + 1; c < index.node(dictionary).next; c = index.node(c).next)
        if (index.name(index.node(c)) == name) return c;
    ADD_FAILURE() << "no entry " << name;
    return dictionary;
}

TEST(EnvelopeFrameReaderTest, ReadsWhatTheTreeReadsForEveryWrittenEnvelope) {
    XPCFrameDecoder decoder;
    for (const auto& envelope : directEnvelopes()) {
        SCOPED_TRACE(envelope.label);
        const Bytes frame = XPCFrameEncoder::encode(envelope.update);
        const std::string expected = treeReading(frame);
        // rfind with position 0 is a starts-with test. Without it, two ways failing with the same
        // error would pass the comparison below.
        ASSERT_EQ(expected.rfind("ok ", 0), 0u) << expected;
        EXPECT_EQ(frameReading(decoder, frame), expected);
        // The record is the one that was sent.
        EXPECT_EQ(expected, "ok " + recordText(*[&] {
                                std::optional<SerializedUpdate> sent;
                                // This round trip goes through the object tree alone, without
                                // frame bytes, and so gives a view of the sent record that does
                                // not depend on the frame.
                                XPCDecoder::decodeWith(XPCEncoder::encode(envelope.update),
                                                       [&](Decoder& d) { sent.emplace(d, factory()); });
                                return sent;
                            }()));

        // Plain ASCII texts are read straight from the frame.
        XPCFrameIndex index;
        index.build(frame);
        // Node 0 is the envelope. Its payload is a dictionary with the type and an inner payload,
        // and that inner one is the record.
        const std::uint32_t record = entryNode(index, entryNode(index, 0, "payload"), "payload");
        // Decided from the label, so a new shape with such text needs one of these phrases in its
        // name. A NUL is ASCII, so the shapes containing one count as plain.
        const bool plain = envelope.label.find("non-ASCII") == std::string::npos &&
                           envelope.label.find("invalid UTF-8") == std::string::npos;
        const auto entries = readEnvelopeFrameEntries({&index, 0});
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->record, record);
        if (envelope.update.payload().kind() == XPCPayload::Kind::flow) {
            // An empty result is no error: for text that is not plain the direct reader declines,
            // and the comparison above has shown that the decoder still gives the tree's reading.
            EXPECT_EQ(readFlowFrameEntries({&index, record}).has_value(), plain);
        } else {
            EXPECT_TRUE(readStatisticsFrameEntries({&index, record}).has_value());
        }
    }
}

// A change to the object tree of a written envelope, at the record `path` names from the root.
struct Change {
    std::string label;
    // Keys from the root down; an empty path is the root itself, which holds the operation.
    std::vector<std::string> path;
    std::function<void(XPCObject&)> apply;
};

// Returns a handle, not a detached copy: the test edits what it gets and expects the change in the
// tree. The assignment in the loop only moves the handle down. Each key must exist, as the result
// of get() is dereferenced.
XPCObject at(const XPCObject& root, const std::vector<std::string>& path) {
    XPCObject node = root;
    for (const auto& key : path) node = *node.get(key);
    return node;
}

// Changes the order of the entries but none of their values, provided the dictionary keeps entries
// in the order they are set. The value is fetched before the removal, after which the key would no
// longer lead to it. The key must be present.
void moveToEnd(XPCObject& dictionary, const std::string& key) {
    const XPCObject value = *dictionary.get(key);
    dictionary.remove(key);
    dictionary.set(key, value);
}

TEST(EnvelopeFrameReaderTest, AnyOtherLayoutReadsAndFailsAsTheTreeDoes) {
    const std::vector<std::string> flow = {"payload", "payload"};
    const std::vector<std::string> local = {"payload", "payload", "localEndpoint"};
    const std::vector<std::string> remote = {"payload", "payload", "remoteEndpoint"};
    const std::vector<std::string> url = {"payload", "payload", "remoteDomain"};
    const auto set = [](std::string key, XPCObject value) {
        return [key, value](XPCObject& o) { o.set(key, value); };
    };
    const auto remove = [](std::string key) { return [key](XPCObject& o) { o.remove(key); }; };
    const auto last = [](std::string key) { return [key](XPCObject& o) { moveToEnd(o, key); }; };
    // Each change is applied alone to a fresh tree. Several numbers would turn into small ones
    // under plain narrowing: the low 32 bits of 1 << 40 and of 1 << 33 are 0, and port 70000 cut
    // to 16 bits is 70000 - 65536 = 4464. A reader that narrowed before checking the range would
    // differ from the tree here.
    const std::vector<Change> flowChanges = {
        {"unchanged", flow, [](XPCObject&) {}},
        {"identifier missing", flow, remove("identifier")},
        {"identifier as text", flow, set("identifier", XPCObject::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"))},
        {"status out of range", flow, set("status", XPCObject::int64(7))},
        {"status beyond 32 bits", flow, set("status", XPCObject::int64(std::int64_t{1} << 40))},
        {"status unsigned", flow, set("status", XPCObject::uint64(1))},
        {"status missing", flow, remove("status")},
        {"status last", flow, last("status")},
        {"proto negative", flow, set("proto", XPCObject::int64(-1))},
        {"verdict out of range", flow, set("verdict", XPCObject::int64(4))},
        {"verdict missing", flow, remove("verdict")},
        {"identifier last", flow, last("identifier")},
        {"an entry more", flow, set("zzz", XPCObject::int64(1))},
        {"an entry more first", flow, [](XPCObject& o) {
             // Builds the wanted order in a second dictionary, with aaa in front, then empties and
             // refills the original, because that is the one the tree refers to.
             XPCObject copy = XPCObject::dictionary();
             copy.set("aaa", XPCObject::string("x"));
             for (const auto& [k, v] : o.entries()) copy.set(k, v);
             // The keys come from the copy, so o is not changed while its own entries are being
             // walked.
             for (const auto& [k, v] : copy.entries()) o.remove(k);
             for (const auto& [k, v] : copy.entries()) o.set(k, v);
         }},
        {"parent pid as text", flow, set("parentPid", XPCObject::string("12"))},
        {"local endpoint nil", flow, set("localEndpoint", XPCObject::null())},
        {"local endpoint as text", flow, set("localEndpoint", XPCObject::string("x"))},
        {"host of 5 bytes", local, set("host", XPCObject::data({1, 2, 3, 4, 5}))},
        {"host as text", local, set("host", XPCObject::string("1.2.3.4"))},
        {"host missing", local, remove("host")},
        {"port beyond 16 bits", local, set("port", XPCObject::uint64(70000))},
        {"port signed", local, set("port", XPCObject::int64(80))},
        {"port first", local, last("host")},
        {"endpoint entry more", local, set("scope", XPCObject::int64(2))},
        {"host name as data", remote, set("hostName", XPCObject::data({'a'}))},
        {"host name nil", remote, set("hostName", XPCObject::null())},
        {"host name not ASCII", remote, set("hostName", XPCObject::string("b\xc3\xbccher"))},
        {"host name invalid UTF-8", remote, set("hostName", XPCObject::string("a\xff"))},
        {"host name before port", remote, last("port")},
        {"URL empty", url, set("relative", XPCObject::string(""))},
        {"URL with a base", url, [](XPCObject& o) {
             XPCObject base = XPCObject::dictionary();
             base.set("relative", XPCObject::string("https://base.example/"));
             o.set("base", base);
         }},
        {"URL not ASCII", url, set("relative", XPCObject::string("https://b\xc3\xbccher.example/")) },
        {"URL as data", url, set("relative", XPCObject::data({'h'}))},
        {"URL text missing", url, remove("relative")},
        {"URL as text", flow, set("remoteDomain", XPCObject::string("https://example.org/"))},
        {"URL nil", flow, set("remoteDomain", XPCObject::null())},
        {"flow as a number", {"payload"}, set("payload", XPCObject::int64(1))},
        {"flow missing", {"payload"}, remove("payload")},
        {"operation out of range", {}, set("operation", XPCObject::int64(3))},
        {"object type out of range", {"payload", "type"}, set("objectType", XPCObject::int64(99))},
        {"object type of a delta", {"payload", "type"}, set("objectType", XPCObject::int64(6))},
        {"object type unsigned", {"payload", "type"}, set("objectType", XPCObject::uint64(5))},
        {"object type beside another entry", {"payload", "type"}, set("more", XPCObject::int64(0))},
        {"operation as text", {}, set("operation", XPCObject::string("1"))},
        {"operation last", {}, last("operation")},
        {"envelope entry more", {}, set("more", XPCObject::int64(0))},
        {"parent pid beyond 32 bits", {"payload"}, set("parentPid", XPCObject::int64(std::int64_t{1} << 33))},
        {"parent pid missing", {"payload"}, remove("parentPid")},
        {"type last", {"payload"}, last("type")},
        {"payload entry more", {"payload"}, set("more", XPCObject::int64(0))},
        {"envelope payload as a list", {}, set("payload", XPCObject::array({}))},
    };
    const std::vector<std::string> counters = {"payload", "payload"};
    // Object type 5 is a flow and 6 a delta, so the last change here labels a delta's record as a
    // flow, the reverse of a change in flowChanges.
    const std::vector<Change> deltaChanges = {
        {"unchanged", counters, [](XPCObject&) {}},
        {"output missing", counters, remove("output")},
        {"time as an integer", counters, set("lastActivity", XPCObject::int64(5))},
        {"time as a date", counters, set("lastActivity", XPCObject::date(Date::sinceReferenceDate(5)))},
        {"input unsigned", counters, set("input", XPCObject::uint64(5))},
        {"a counter more", counters, set("more", XPCObject::int64(5))},
        {"input last", counters, last("input")},
        {"counters as a list", {"payload"}, set("payload", XPCObject::array({}))},
        {"flow id as data", {"payload"}, set("flowId", XPCObject::data(std::vector<std::uint8_t>(16, 1)))},
        {"object type of a flow", {"payload", "type"}, set("objectType", XPCObject::int64(5))},
    };

    const std::vector<Envelope> envelopes = directEnvelopes();
    XPCFrameDecoder decoder;
    std::size_t failures = 0;
    const auto check = [&](const Envelope& envelope, const std::vector<Change>& changes) {
        for (const auto& change : changes) {
            SCOPED_TRACE(envelope.label + ": " + change.label);
            // deepCopy gives each change a tree of its own, so changes do not add up.
            XPCObject tree = XPCEncoder::encode(envelope.update).deepCopy();
            XPCObject record = at(tree, change.path);
            change.apply(record);
            const Bytes frame = encodeXPCFrame(tree).bytes;
            const std::string expected = treeReading(frame);
            if (expected.rfind("ok ", 0) != 0) ++failures;
            EXPECT_EQ(frameReading(decoder, frame), expected);
        }
    };
    // A flow with both endpoints, a host name and a URL (and its process's pid); a delta.
    check(envelopes[15], flowChanges);
    check(envelopes.back(), deltaChanges);
    // Most changes are errors of their own.
    EXPECT_GT(failures, 25u);
}

TEST(EnvelopeFrameReaderTest, MalformedFramesFailAsTheTreeFails) {
    XPCFrameDecoder decoder;
    const std::vector<Envelope> envelopes = directEnvelopes();
    for (const Envelope* envelope : {&envelopes[15], &envelopes.back()}) {
        const Bytes frame = XPCFrameEncoder::encode(envelope->update);
        // Steps of 7 sample cuts in different parts of the frame. The first gives an empty frame,
        // and cut stays below the size, so at least one byte is missing each time.
        for (std::size_t cut = 0; cut < frame.size(); cut += 7) {
            SCOPED_TRACE(cut);
            const Bytes truncated(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::string expected = treeReading(truncated);
            // Without this check the comparison below would also pass if both ways accepted a
            // shortened frame.
            EXPECT_EQ(expected.rfind("XPCWireError", 0), 0u) << expected;
            EXPECT_EQ(frameReading(decoder, truncated), expected);
        }
        // A byte after the envelope.
        Bytes longer = frame;
        longer.push_back(0);
        // Asks only that both ways agree on the extra byte, whatever the outcome is.
        EXPECT_EQ(frameReading(decoder, longer), treeReading(longer));
    }
}

}  // namespace
}  // namespace kestovar
