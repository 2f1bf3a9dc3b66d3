// The frame coder against the object-tree coder with encodeXPCFrame / decodeXPCFrame: for every
// value and every way of using the coding interface the frame coder must give the same bytes,
// values, errors, error texts and coding paths.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/URL.h"
#include "tests/messaging/coder/FrameCoderScenarios.h"
#include "tests/messaging/coder/CoderTestHelpers.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::dictionaryWith;
using coder_test::Endpoint;
using coder_test::Probe;
using coder_test::Sample;

using coder_test::encodingScenarios;
using coder_test::expectSameEncoding;
using coder_test::frameEncoding;
using coder_test::hex;
using coder_test::outcome;
using coder_test::pathText;
using coder_test::treeEncoding;

// Each scenario body runs through both coders under its own label, followed by real records and
// bare top-level values that do not pass through a Probe.
TEST(XPCFrameEncoderTest, SameBytesAndErrorsAsTheTreeWithItsFrame) {
    for (const auto& scenario : encodingScenarios()) expectSameEncoding(Probe{scenario.body}, scenario.label);

    expectSameEncoding(coder_test::sampleRecord(), "sample record");
    Sample sparse;
    // The identifier changes from run to run, but both coders encode this same object, so the
    // comparison stays exact. The other fields keep their defaults, which covers a record with
    // little in it.
    sparse.id = UUID::random();
    expectSameEncoding(sparse, "sparse record");
    expectSameEncoding(coder_test::Derived(-4, "d"), "record with a base part");
    expectSameEncoding(std::int32_t{7}, "top-level scalar");
    expectSameEncoding(std::string("x"), "top-level text");
    expectSameEncoding(std::vector<int>{}, "empty list");
    expectSameEncoding(std::optional<int>(), "absent optional");
    expectSameEncoding(UUID::random(), "top-level identifier");
    expectSameEncoding(std::map<UUID, std::vector<Endpoint>>{{UUID(), {Endpoint("a", 1)}}}, "map of lists");
}

// Each of the first three loops tightens one limit and leaves the others at their defaults, so
// encoding stops at various depths of the same record. The error has to match the tree's as well
// as the success.
TEST(XPCFrameEncoderTest, LimitsFailAsTheFrameOfTheTreeFails) {
    Sample sample = coder_test::sampleRecord();
    for (std::size_t maxBytes : {3u, 10u, 40u, 100u, 200u, 1000u}) {
        XPCWireLimits limits;
        limits.maxBytes = maxBytes;
        expectSameEncoding(sample, "bytes " + std::to_string(maxBytes), limits);
    }
    for (std::size_t maxObjects : {1u, 5u, 12u, 20u, 40u}) {
        XPCWireLimits limits;
        limits.maxObjects = maxObjects;
        expectSameEncoding(sample, "objects " + std::to_string(maxObjects), limits);
    }
    for (std::size_t maxDepth : {1u, 2u, 3u}) {
        XPCWireLimits limits;
        limits.maxDepth = maxDepth;
        expectSameEncoding(sample, "depth " + std::to_string(maxDepth), limits);
    }
    // One limit met inside a run of scalars, another one just after.
    for (std::size_t maxBytes = 20; maxBytes < 60; ++maxBytes) {
        XPCWireLimits limits;
        limits.maxBytes = maxBytes;
        // The eight entries alone exceed six objects, so no run can succeed. Moving the byte limit
        // from 20 to 59 one byte at a time varies which limit is met first, and both coders must
        // report the same one.
        limits.maxObjects = 6;
        expectSameEncoding(Probe{[](Encoder& e) {
                               auto c = e.container();
                               for (int i = 0; i < 8; ++i) c.encode(i, CodingKey(std::to_string(i)));
                           }},
                           "bytes and objects " + std::to_string(maxBytes), limits);
    }
}

TEST(XPCFrameEncoderTest, CodingPathsSeenByValuesMatchTheTree) {
    // Builds the same value once per coder, each writing to a log of its own. The log is captured
    // by reference, so it must outlive the encoding call.
    auto recordInto = [](std::vector<std::string>& seen) {
        return Probe{[&seen](Encoder& e) {
            auto record = [&seen](Encoder& inner) {
                seen.push_back(pathText(inner.codingPath()));
                inner.singleValueContainer().encodeNil();
            };
            auto c = e.container();
            c.encode(Probe{record}, "first");
            auto list = c.nestedUnkeyedContainer("list");
            list.encode(Probe{record});
            list.encode(Probe{[&seen, record](Encoder& inner) {
                inner.container().encode(Probe{record}, "deep");
                // Logged after the nested write has finished, to show that "deep" has been taken
                // off the path again.
                seen.push_back(pathText(inner.codingPath()));
            }});
            // The super encoders are asked for their path and dropped without writing. In the list
            // this one still takes the next index, 2, behind the two elements.
            seen.push_back(pathText(c.superEncoder("base")->codingPath()));
            seen.push_back(pathText(list.superEncoder()->codingPath()));
            seen.push_back(pathText(c.codingPath()));
        }};
    };
    std::vector<std::string> tree, frame;
    XPCEncoder::encode(recordInto(tree), {CodingKey("at")});
    std::vector<std::uint8_t> out;
    XPCFrameEncoder().append(out, recordInto(frame), {CodingKey("at")});
    EXPECT_EQ(frame, tree);
    // Agreement alone would also hold if both coders were wrong in the same way, so the paths are
    // spelled out too. The key "list" does not appear: its elements show just their index, as in
    // /at/0#.
    EXPECT_EQ(tree, (std::vector<std::string>{"/at/first", "/at/0#", "/at/1#/deep", "/at/1#", "/at/base",
                                              "/at/2#", "/at"}));
}

TEST(XPCFrameEncoderTest, AnEncoderIsReusedForValueAfterValue) {
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> out;
    // Round 0 uses a new encoder, round 1 follows directly on the huge value, and round 2 shows
    // that the encoder is still in order after that.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            // A huge value in between: its buffers are given back, what follows is unaffected.
            const std::vector<std::uint8_t> huge(3 << 20, 1);
            out.clear();
            encoder.append(out, huge);
            EXPECT_EQ(out, encodeXPCFrame(XPCEncoder::encode(huge)).bytes);
        }
        for (const auto& scenario : encodingScenarios()) {
            // The vector is shared by the whole loop. Emptying it makes the hex text hold the
            // present frame alone, including after a scenario that failed.
            out.clear();
            const std::string frame = outcome([&] {
                encoder.append(out, Probe{scenario.body});
                return hex(out);
            });
            // The expected side is worked out afresh by the tree coder, so anything the reused
            // encoder carries over from an earlier value shows up as a difference.
            EXPECT_EQ(frame, treeEncoding(Probe{scenario.body})) << scenario.label << " round " << round;
        }
    }
}

// A lent frame is the appended one, errors included (the lender is then told nothing).
TEST(XPCFrameEncoderTest, LentFramesAreTheFramesAppendWrites) {
    XPCFrameEncoder encoder;
    const auto lent = [&encoder](const auto& value) {
        return outcome([&] {
            // The start text tells a lender that was not called from one that received an empty
            // frame: the result would then contain "not lent" and differ from the tree's.
            std::string text = "not lent";
            encoder.lend(value, [&text](std::span<const std::uint8_t> frame) {
                // The span owns no memory, so the bytes are turned into text within the callback
                // and the span is not kept.
                text = hex(std::vector<std::uint8_t>(frame.begin(), frame.end()));
            });
            return text;
        });
    };
    for (const auto& scenario : encodingScenarios())
        EXPECT_EQ(lent(Probe{scenario.body}), treeEncoding(Probe{scenario.body})) << scenario.label;
    EXPECT_EQ(lent(coder_test::sampleRecord()), treeEncoding(coder_test::sampleRecord()));
    EXPECT_EQ(lent(std::string("x")), treeEncoding(std::string("x")));

    // The thread's encoder, also while it is busy with a value that encodes another one.
    std::string inner;
    const Probe nesting{[&inner](Encoder& e) {
        // Runs in the middle of encoding the outer value, on the same thread. The inner frame must
        // come out whole, and the outer one must not pick up any of its bytes.
        XPCFrameEncoder::lendFrame(std::int64_t{5}, [&inner](std::span<const std::uint8_t> frame) {
            inner = hex(std::vector<std::uint8_t>(frame.begin(), frame.end()));
        });
        e.singleValueContainer().encode(true);
    }};
    std::string outer;
    XPCFrameEncoder::lendFrame(nesting, [&outer](std::span<const std::uint8_t> frame) {
        outer = hex(std::vector<std::uint8_t>(frame.begin(), frame.end()));
    });
    // treeEncoding returns its text by way of outcome, which marks success with "ok "; the lent
    // frames were collected without it, so the prefix is added here.
    EXPECT_EQ("ok " + inner, treeEncoding(std::int64_t{5}));
    EXPECT_EQ("ok " + outer, treeEncoding(true));
}

// ---------------------------------------------------------------------------------------------
// Decoding

template <class T>
std::string describe(const T& value) {
    // Turns a decoded value into text by encoding it again with the tree coder. Types under test
    // thus need neither a print operator nor an equality of their own, and floating-point values
    // are compared by their encoded bytes rather than a rounded print.
    return hex(encodeXPCFrame(XPCEncoder::encode(value)).bytes);
}

// Decodes the object directly, with no frame in between, and gives the expected result for
// frameDecoding. A thrown error becomes part of the text, so failures are compared like values.
template <class T>
std::string treeDecoding(const XPCObject& message) {
    return outcome([&] { return describe(XPCDecoder::decode<T>(message)); });
}

template <class T>
std::string frameDecoding(const XPCObject& message) {
    // Built outside outcome, so a failure to make the frame ends the test instead of passing for a
    // decoding error. The named vector also keeps the bytes alive while the decoder reads them in
    // place.
    const std::vector<std::uint8_t> frame = encodeXPCFrame(message).bytes;
    return outcome([&] { return describe(XPCFrameDecoder::decodeFrame<T>(frame)); });
}

template <class T>
void expectSameDecoding(const XPCObject& message, const std::string& label) {
    EXPECT_EQ(frameDecoding<T>(message), treeDecoding<T>(message)) << label;
}

// Runs a decoding script that logs what every read gives, errors included.
using Script = std::function<void(Decoder&, std::vector<std::string>&)>;

// Catches the error of a single read and logs it, so the script goes on with the next read. That
// also compares the state in which a failed read leaves a container.
void step(std::vector<std::string>& log, const std::function<std::string()>& read) {
    log.push_back(outcome(read));
}

std::vector<std::string> treeScript(const XPCObject& message, const Script& script) {
    std::vector<std::string> log;
    // The reads inside the script add their lines first; this outer result comes last. It is
    // "done", or the error of a call outside step, such as asking for a keyed container on a
    // number. Lines logged before such an error are kept.
    log.push_back(outcome([&] {
        XPCDecoder::decodeWith(message, [&](Decoder& d) { script(d, log); });
        return std::string("done");
    }));
    return log;
}

// Counterpart of treeScript for a frame: same script, same shape of log, so the two vectors can be
// compared directly, line by line.
std::vector<std::string> frameScript(const XPCObject& message, const Script& script) {
    std::vector<std::string> log;
    const std::vector<std::uint8_t> frame = encodeXPCFrame(message).bytes;
    XPCFrameDecoder decoder;
    log.push_back(outcome([&] {
        decoder.decodeWith(frame, [&](Decoder& d) { script(d, log); });
        return std::string("done");
    }));
    return log;
}

TEST(XPCFrameDecoderTest, ScalarReadsMatchTheTreeForEveryObjectKind) {
    // Chosen so that kinds and ranges clash with the types read below: 300 fits std::int32_t but
    // not std::int8_t, UINT64_MAX exceeds any signed type, 1e300 is beyond float, and "a\xFF" is
    // not valid UTF-8.
    const std::vector<XPCObject> objects = {
        XPCObject::null(),          XPCObject::boolean(true),      XPCObject::boolean(false),
        XPCObject::int64(-1),       XPCObject::int64(300),         XPCObject::int64(INT64_MAX),
        XPCObject::uint64(255),     XPCObject::uint64(UINT64_MAX), XPCObject::float64(0.1),
        XPCObject::float64(1e300),  XPCObject::string("héllo"),    XPCObject::string("a\xFF"),
        XPCObject::uuid(UUID::random()), XPCObject::data({1, 2, 3, 4}), XPCObject::data({}),
        XPCObject::array(),         XPCObject::dictionary(),       XPCObject::date(Date::sinceReferenceDate(5)),
    };
    for (const auto& object : objects) {
        const std::string label = object.description();
        expectSameDecoding<bool>(object, label);
        expectSameDecoding<std::int8_t>(object, label);
        expectSameDecoding<std::int32_t>(object, label);
        expectSameDecoding<std::int64_t>(object, label);
        expectSameDecoding<std::uint8_t>(object, label);
        expectSameDecoding<std::uint64_t>(object, label);
        expectSameDecoding<float>(object, label);
        expectSameDecoding<double>(object, label);
        expectSameDecoding<std::string>(object, label);
        expectSameDecoding<UUID>(object, label);
        expectSameDecoding<std::vector<std::uint8_t>>(object, label);
        expectSameDecoding<std::optional<std::int64_t>>(object, label);
        expectSameDecoding<Endpoint>(object, label);
        expectSameDecoding<std::vector<int>>(object, label);
        expectSameDecoding<Date>(object, label);
    }
}

// Keyed entries of the kind asked for are read in place; every other entry (another type, a
// number that does not fit, nil, a missing key) fails as the tree's read does, at the same path.
TEST(XPCFrameDecoderTest, KeyedScalarReadsMatchTheTreeForEveryObjectKind) {
    // Several numbers lie just outside a range: -129 is one below the smallest std::int8_t, and
    // 65536 one above the largest std::uint16_t, while 255 is the largest std::uint8_t.
    const std::vector<XPCObject> objects = {
        XPCObject::null(),           XPCObject::boolean(true),      XPCObject::boolean(false),
        XPCObject::int64(-1),        XPCObject::int64(300),         XPCObject::int64(-129),
        XPCObject::int64(70000),     XPCObject::int64(INT64_MIN),   XPCObject::uint64(255),
        XPCObject::uint64(65536),    XPCObject::uint64(UINT64_MAX), XPCObject::float64(0.1),
        XPCObject::float64(1e300),   XPCObject::string("héllo"),    XPCObject::uuid(UUID::random()),
        XPCObject::data({1, 2, 3, 4}), XPCObject::dictionary(),     XPCObject::date(Date::sinceReferenceDate(5)),
    };
    const Script reads = [](Decoder& d, std::vector<std::string>& log) {
        // Reading one level down puts "outer" on the path, so a wrong path in an error text would
        // show.
        d.container().decodeWith("outer", [&](Decoder& outerDecoder) {
            auto c = outerDecoder.container();
            // The same reads run on an entry that exists and on one that does not, which compares
            // type errors and missing-key errors for each type.
            for (const char* key : {"v", "missing"}) {
                step(log, [&] { return std::to_string(c.decode<bool>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::int8_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::int16_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::int32_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::int64_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::uint8_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::uint16_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::uint32_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<std::uint64_t>(key)); });
                step(log, [&] { return std::to_string(c.decode<float>(key)); });
                step(log, [&] { return std::to_string(c.decode<double>(key)); });
                step(log, [&] { return c.decode<UUID>(key).uuidString(); });
                step(log, [&] { return c.decode<std::string>(key); });
                // The 7 stands for "no value". None of the objects holds a 7, so it cannot be
                // mistaken for a number that was read.
                step(log, [&] { return std::to_string(c.decodeIfPresent<std::uint16_t>(key).value_or(7)); });
            }
        });
    };
    for (const auto& object : objects) {
        // The entry under test sits between two others, so the lookup has to step over "before"
        // and must not run on into "after".
        const XPCObject message = dictionaryWith(
            {{"outer", dictionaryWith({{"before", XPCObject::int64(1)}, {"v", object}, {"after", XPCObject::null()}})}});
        EXPECT_EQ(frameScript(message, reads), treeScript(message, reads)) << object.description();
    }
}

// Text the frame lends in place reads as the tree's copy does: repaired when it
// is not UTF-8, an error for an entry of another type or a missing key.
TEST(XPCFrameDecoderTest, LentTextReadsAsTheTreesText) {
    const std::vector<XPCObject> objects = {
        XPCObject::string("https://www.example.org/assets/application-4f2a.js?v=12"),
        XPCObject::string(""), XPCObject::string("héllo"), XPCObject::string("a\xFF"),
        XPCObject::int64(7), XPCObject::null(),
    };
    for (const auto& object : objects) {
        XPCObject message = XPCObject::dictionary();
        message.set("text", object);
        const Script script = [](Decoder& d, std::vector<std::string>& log) {
            auto c = d.container();
            step(log, [&] {
                std::string got;
                // The view is lent for the duration of the callback, so the text is copied into a
                // string of its own before it is returned.
                c.decodeText("text", [&](std::string_view text) { got.assign(text); });
                return got;
            });
            step(log, [&] {
                c.decodeText("missing", [](std::string_view) {});
                return std::string("read");
            });
        };
        EXPECT_EQ(frameScript(message, script), treeScript(message, script)) << object.description();
    }
    // A URL decoded from a frame keeps its text once the frame is gone.
    const URL url = *URL::fromString("https://www.example.org/assets/application-4f2a.js?v=12");
    std::optional<URL> back;
    {
        // The frame lives just as long as this block. The checks after it read the URL when the
        // bytes are gone, so a URL that still pointed into them would not hold its text.
        const std::vector<std::uint8_t> frame = encodeXPCFrame(XPCEncoder::encode(url)).bytes;
        back = XPCFrameDecoder::decodeFrame<URL>(frame);
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, url);
    // The host is a part of the URL's text, so this also checks that the parts still refer to the
    // right place after decoding.
    EXPECT_EQ(back->host(), std::optional<std::string>("www.example.org"));
}

TEST(XPCFrameDecoderTest, ContainerReadsMatchTheTree) {
    const Script keyed = [](Decoder& d, std::vector<std::string>& log) {
        // Requested outside step: on a message that is not a dictionary the error ends the script
        // here, and the log consists of that one error.
        auto c = d.container();
        // Each key gets the same seven reads whether or not they suit the entry, so the
        // mismatches, such as a nested container on a number, are compared too.
        for (const char* key : {"present", "nil", "missing", "list", "inner", "super"}) {
            step(log, [&] { return std::to_string(c.contains(key)); });
            step(log, [&] { return std::to_string(c.decodeNil(key)); });
            step(log, [&] { return std::to_string(c.decodeIfPresent<std::int32_t>(key).value_or(-9)); });
            step(log, [&] { return c.decode<std::string>(key); });
            step(log, [&] { return std::to_string(c.nestedContainer(key).allKeys().size()); });
            step(log, [&] { return std::to_string(c.nestedUnkeyedContainer(key).count()); });
            step(log, [&] { return pathText(c.superDecoder(key)->codingPath()); });
        }
        step(log, [&] {
            std::string keys;
            for (const auto& key : c.allKeys()) keys += key.stringValue() + ",";
            return keys;
        });
        step(log, [&] { return pathText(c.codingPath()); });
        step(log, [&] {
            auto inner = c.nestedContainer("inner");
            return inner.decode<std::string>("x");
        });
        step(log, [&] {
            std::string seen;
            c.decodeWith("list", [&](Decoder& listDecoder) {
                auto u = listDecoder.unkeyedContainer();
                while (!u.isAtEnd()) {
                    // The callback reads nothing from the element, yet decodeWith moves on to the
                    // next one; the loop relies on that to reach the end.
                    u.decodeWith([&](Decoder& e) { seen += pathText(e.codingPath()) + ";"; });
                }
            });
            return seen;
        });
    };
    const Script unkeyed = [](Decoder& d, std::vector<std::string>& log) {
        auto u = d.unkeyedContainer();
        step(log, [&] { return std::to_string(u.count()); });
        // Six rounds of several reads on a list of five elements run well past the end, so reads
        // there are compared as well.
        for (int round = 0; round < 6; ++round) {
            step(log, [&] { return std::to_string(u.decodeNil()); });
            step(log, [&] { return u.decode<std::string>(); });
            step(log, [&] { return std::to_string(u.decodeIfPresent<std::int64_t>().value_or(-9)); });
            step(log, [&] { return std::to_string(u.nestedContainer().contains("x")); });
            step(log, [&] { return std::to_string(u.nestedUnkeyedContainer().count()); });
            // Logs the position after each round, which shows whether a failed read moved on in
            // one decoder and stayed in the other.
            step(log, [&] { return std::to_string(u.currentIndex()); });
        }
        step(log, [&] { return pathText(u.superDecoder()->codingPath()); });
        // Asks the same decoder for a second container after the first has been used, to compare
        // where that one starts.
        step(log, [&] { return std::to_string(d.unkeyedContainer().currentIndex()); });
    };
    const Script single = [](Decoder& d, std::vector<std::string>& log) {
        auto s = d.singleValueContainer();
        step(log, [&] { return std::to_string(s.decodeNil()); });
        step(log, [&] { return std::to_string(s.decode<std::int32_t>()); });
        step(log, [&] {
            std::string path;
            s.decodeWith([&](Decoder& nested) { path = pathText(nested.codingPath()); });
            return path;
        });
    };
    // One entry for each key the keyed script tries, except "missing". The last name is not valid
    // UTF-8 and shows up through allKeys; its escape ends after FF because n is not a hexadecimal
    // digit.
    const XPCObject dictionary = dictionaryWith({
        {"present", XPCObject::int64(1)},
        {"nil", XPCObject::null()},
        {"list", XPCObject::array({XPCObject::int64(1), XPCObject::null(), XPCObject::string("s")})},
        {"inner", dictionaryWith({{"x", XPCObject::string("no")}})},
        {"super", dictionaryWith({{"level", XPCObject::int64(2)}})},
        {"bad\xFFname", XPCObject::null()},
    });
    const XPCObject array = XPCObject::array({XPCObject::int64(1), XPCObject::null(), XPCObject::string("s"),
                                              dictionaryWith({{"x", XPCObject::null()}}), XPCObject::array()});
    for (const auto& [label, message] :
         std::vector<std::pair<std::string, XPCObject>>{{"dictionary", dictionary},
                                                        {"array", array},
                                                        {"null", XPCObject::null()},
                                                        {"int", XPCObject::int64(7)}}) {
        // Each script also runs on messages of the wrong kind, so the refusal of a container is
        // compared as well as its contents.
        for (const auto& script : {keyed, unkeyed, single}) {
            EXPECT_EQ(frameScript(message, script), treeScript(message, script)) << label;
        }
    }
}

TEST(XPCFrameDecoderTest, RecordsAndTheirErrorsMatchTheTree) {
    const XPCObject sample = XPCEncoder::encode(coder_test::sampleRecord());
    expectSameDecoding<Sample>(sample, "sample");
    // Compares with the original record, since two decoders that agree could still both be wrong.
    EXPECT_EQ(XPCFrameDecoder::decodeFrame<Sample>(encodeXPCFrame(sample).bytes), coder_test::sampleRecord());

    // The copy has to be deep: second refers to an object inside the tree, so setting its port
    // would otherwise change sample and the cases that follow.
    XPCObject signedPort = sample.deepCopy();
    XPCObject second = signedPort.get("remotes")->at(1);
    // The number 53 would do as a port, but it is stored as a signed integer, so what matters is
    // the kind of the object and not its range.
    second.set("port", XPCObject::int64(53));
    expectSameDecoding<Sample>(signedPort, "signed port");
    XPCObject badStatus = sample.deepCopy();
    badStatus.set("status", XPCObject::int64(3));
    expectSameDecoding<Sample>(badStatus, "status 3");
    XPCObject missing = sample.deepCopy();
    XPCObject local = *missing.get("local");
    local.remove("port");
    expectSameDecoding<Sample>(missing, "missing port");
    XPCObject textId = sample.deepCopy();
    // The text has the form of a UUID but is a string object, not a uuid object; both decoders
    // must treat it alike.
    textId.set("id", XPCObject::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    expectSameDecoding<Sample>(textId, "identifier as text");
    expectSameDecoding<coder_test::Derived>(XPCEncoder::encode(coder_test::Derived(3, "x")), "derived");
    expectSameDecoding<coder_test::Derived>(dictionaryWith({{"label", XPCObject::string("x")}}), "no super");

    // Many entries: looked up through the hash table, read in any order.
    XPCObject many = XPCObject::dictionary();
    for (int i = 0; i < 200; ++i) many.set(std::to_string(i), XPCObject::string("v" + std::to_string(i)));
    expectSameDecoding<std::map<std::int32_t, std::string>>(many, "many entries");
    const Script backwards = [](Decoder& d, std::vector<std::string>& log) {
        auto c = d.container();
        // Counts down from 210 in steps of 7. The keys end at "199", so 210 and 203 are missing,
        // 196 is the first hit and 0 the last read.
        for (int i = 210; i >= 0; i -= 7) step(log, [&] { return c.decode<std::string>(CodingKey(std::to_string(i))); });
    };
    EXPECT_EQ(frameScript(many, backwards), treeScript(many, backwards));
}

TEST(XPCFrameDecoderTest, MalformedFramesFailAsDecodeXPCFrameFails) {
    std::vector<std::uint8_t> frame = encodeXPCFrame(XPCEncoder::encode(coder_test::sampleRecord())).bytes;
    // The cuts range from an empty frame to one that breaks off after 50 bytes, so reading stops
    // at different places.
    for (std::size_t cut : {0u, 2u, 3u, 10u, 50u}) {
        std::vector<std::uint8_t> truncated(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::string tree = outcome([&] {
            return describe(XPCDecoder::decode<Sample>(decodeXPCFrame(truncated)));
        });
        EXPECT_EQ(outcome([&] { return describe(XPCFrameDecoder::decodeFrame<Sample>(truncated)); }), tree);
        // rfind with position 0 tests for a prefix. It makes sure that the tree side failed on the
        // frame itself; equal results alone would also be met if both had decoded something.
        EXPECT_EQ(tree.rfind("XPCWireError", 0), 0u) << tree;
    }
}

// Keys are matched against entry names in place, a word at a time: a name that differs from the
// key in any one byte, at any length, is another entry.
TEST(XPCFrameDecoderTest, KeysMatchOnlyTheirOwnNameAtEveryLength) {
    // One decoder serves all the messages, so names remembered from an earlier frame would also
    // lead to a wrong answer.
    XPCFrameDecoder decoder;
    // Lengths up to 20 cover names shorter than an eight-byte word, exactly one or two words long,
    // and with bytes left over.
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string key(length, 'a');
        for (std::size_t at = 0; at < length; ++at) {
            std::string near = key;
            // With length 3 and at 1 the key is "aaa", the near name "aba" and the longer one
            // "aaaz". Each has its own number, so a lookup that took the wrong entry would give 1
            // or 2 in place of 3.
            near[at] = 'b';
            XPCObject message = XPCObject::dictionary();
            message.set(near, XPCObject::int64(1));
            message.set(key + "z", XPCObject::int64(2));  // the key's text and more
            message.set(key, XPCObject::int64(3));
            const std::vector<std::uint8_t> frame = encodeXPCFrame(message).bytes;
            decoder.decodeWith(frame, [&](Decoder& d) {
                auto c = d.container();
                EXPECT_EQ(c.decode<std::int64_t>(CodingKey(near)), 1) << length << " " << at;
                EXPECT_EQ(c.decode<std::int64_t>(CodingKey(key)), 3) << length << " " << at;
                EXPECT_EQ(c.decode<std::int64_t>(CodingKey(key + "z")), 2) << length << " " << at;
                std::string other = key;
                // Uses a letter that no entry has, so this name is in none of the entries and
                // contains must say no.
                other[at] = 'c';
                EXPECT_FALSE(c.contains(CodingKey(other))) << length << " " << at;
            });
        }
    }
}

TEST(XPCFrameDecoderTest, ADecoderIsReusedAndMayBeEnteredAgain) {
    XPCFrameDecoder decoder;
    const auto endpoint = XPCFrameEncoder::encode(Endpoint("host", 8));
    const auto sample = XPCFrameEncoder::encode(coder_test::sampleRecord());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decoder.decode<Sample>(sample), coder_test::sampleRecord());
        // A value whose decoding reads another frame on the same decoder.
        decoder.decodeWith(sample, [&](Decoder& d) {
            // Reads a second frame while the first is still open. The line after it then decodes
            // the outer record from d, which works only if the inner call left the outer frame's
            // state alone.
            EXPECT_EQ(decoder.decode<Endpoint>(endpoint), Endpoint("host", 8));
            EXPECT_EQ(Sample(d), coder_test::sampleRecord());
        });
        // An endpoint's frame lacks what a Sample needs. The next round uses the same decoder
        // again and so shows that the error left nothing behind.
        EXPECT_THROW(decoder.decode<Sample>(endpoint), DecodingError);
        // Many objects in between: their index is given back, what follows is unaffected.
        const std::vector<int> many(100000, 3);
        EXPECT_EQ(decoder.decode<std::vector<int>>(XPCFrameEncoder::encode(many)), many);
    }
}

TEST(XPCFrameDecoderTest, AFrameIndexedElsewhereReadsAsTheFrameItself) {
    const auto sample = XPCFrameEncoder::encode(coder_test::sampleRecord());
    const auto endpoint = XPCFrameEncoder::encode(Endpoint("host", 8));
    const auto many = XPCFrameEncoder::encode(std::vector<int>(1000, 3));
    // Indexed on another thread, kept apart from the decoder's own index.
    std::vector<std::unique_ptr<XPCFrameIndex>> indexes;
    // The join comes before the first use of the indexes, so they are complete and no further
    // locking is needed. The frames are locals of the test and outlive the indexes built over
    // them.
    std::thread([&] {
        for (const auto* frame : {&sample, &endpoint, &many}) {
            // Each index is held by pointer, so it stays at its address when the vector grows
            // while later ones are added.
            indexes.push_back(std::make_unique<XPCFrameIndex>());
            indexes.back()->build(*frame);
        }
    }).join();
    XPCFrameDecoder decoder;
    // The second round adopts the same indexes again, after other frames, a failed decode and a
    // nested one have passed through the decoder.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(decoder.decode<Sample>(indexes[0]->indexed()), coder_test::sampleRecord());
        EXPECT_EQ(decoder.decode<Endpoint>(indexes[1]->indexed()), Endpoint("host", 8));
        // A frame decoded from its bytes in between leaves the adopted objects alone.
        EXPECT_EQ(decoder.decode<std::vector<int>>(many), std::vector<int>(1000, 3));
        // Decoding a Sample from the endpoint's frame fails, and the error text must be the same
        // whether the objects come from the adopted index or from the bytes.
        EXPECT_EQ(outcome([&] { return describe(decoder.decode<Sample>(indexes[1]->indexed())); }),
                  outcome([&] { return describe(decoder.decode<Sample>(endpoint)); }));
        // Entered again while reading an adopted frame.
        decoder.decodeWith(indexes[0]->indexed(), [&](Decoder& d) {
            // Both frames are adopted here: the inner call switches to the third index, and the
            // outer record must still be read from the first one afterwards.
            EXPECT_EQ(decoder.decode<std::vector<int>>(indexes[2]->indexed()), std::vector<int>(1000, 3));
            EXPECT_EQ(Sample(d), coder_test::sampleRecord());
        });
    }
}

}  // namespace
}  // namespace kestovar
