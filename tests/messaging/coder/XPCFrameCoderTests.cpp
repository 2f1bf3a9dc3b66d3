// The frame coder against the object-tree coder with encodeXPCFrame / decodeXPCFrame: for every
// value and every way of using the coding interface the frame coder must give the same bytes,
// values, errors, error texts and coding paths.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::Endpoint;
using coder_test::Probe;
using coder_test::Sample;

std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path) text += "/" + key.stringValue() + (key.intValue() ? "#" : "");
    return text;
}

// What an operation gave: bytes or a value's description, or the error it raised, by class.
template <class Run>
std::string outcome(Run&& run) {
    try {
        return "ok " + run();
    } catch (const EncodingError& e) {
        return std::string("EncodingError ") + e.what() + " path " + pathText(e.codingPath());
    } catch (const DecodingError& e) {
        return std::string("DecodingError ") + e.what() + " path " + pathText(e.codingPath()) +
               (e.key() ? " key " + e.key()->stringValue() : "");
    } catch (const CodingUsageError& e) {
        return std::string("CodingUsageError ") + e.what();
    } catch (const XPCWireError& e) {
        return std::string("XPCWireError ") + e.what();
    } catch (const std::exception& e) {
        return std::string("exception ") + e.what();
    }
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

template <class T>
std::string treeEncoding(const T& value, const XPCWireLimits& limits = {}) {
    return outcome([&] { return hex(encodeXPCFrame(XPCEncoder::encode(value), limits).bytes); });
}

template <class T>
std::string frameEncoding(const T& value, const XPCWireLimits& limits = {}) {
    return outcome([&] {
        XPCFrameEncoder encoder(limits);
        std::vector<std::uint8_t> out{0xAB};  // the frame is appended after what is there
        const std::size_t size = encoder.append(out, value);
        EXPECT_EQ(size + 1, out.size());
        EXPECT_EQ(out[0], 0xAB);
        out.erase(out.begin());
        return hex(out);
    });
}

template <class T>
void expectSameEncoding(const T& value, const std::string& label, const XPCWireLimits& limits = {}) {
    const std::string tree = treeEncoding(value, limits);
    EXPECT_EQ(frameEncoding(value, limits), tree) << label;
}

struct Scenario {
    std::string label;
    std::function<void(Encoder&)> body;
};

std::vector<Scenario> encodingScenarios() {
    using namespace std::string_literals;
    return {
        {"scalars of every kind",
         [](Encoder& e) {
             auto c = e.container();
             c.encode(true, "bool");
             c.encode(std::int8_t{-1}, "int8");
             c.encode(std::int64_t{INT64_MIN}, "int64");
             c.encode(std::uint16_t{65535}, "uint16");
             c.encode(std::uint64_t{UINT64_MAX}, "uint64");
             c.encode(0.1f, "float");
             c.encode(-0.0, "double");
             c.encode(std::string("text"), "string");
             c.encode("literal", "literal");
             c.encode("ab\0cd"s, "cut");
             c.encode(1, CodingKey("key\0tail"s));
             c.encode(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "uuid");
             c.encode(std::vector<std::uint8_t>{1, 2, 3}, "data");
             c.encode(std::vector<std::uint8_t>(300, 5), "long data");
             c.encodeNil("nil");
             c.encode(std::string(), "");
         }},
        {"an entry written again is replaced in place",
         [](Encoder& e) {
             auto c = e.container();
             c.encode(1, "a");
             c.encode(2, "b");
             c.encode(std::string("second, and longer"), "a");
             c.encode(Endpoint("h", 1), "b");
             c.encode(false, "b");
             c.encodeNil("a");
             c.encode(std::optional<int>(3), "c");
             c.encode(std::optional<int>(), "c");
         }},
        {"nested containers filled after later entries",
         [](Encoder& e) {
             auto c = e.container();
             auto inner = c.nestedContainer("inner");
             auto list = c.nestedUnkeyedContainer("list");
             c.encode(5, "after");
             inner.encode(std::uint8_t{1}, "later");
             list.encode(2);
             auto deeper = list.nestedUnkeyedContainer();
             list.nestedContainer().encode(3, "x");
             deeper.encode(true);
             inner.encode(Endpoint("late", 2), "record");
             auto replaced = c.nestedContainer("inner");  // replaces the first one; writes to it are lost
             replaced.encode(9, "kept");
             inner.encode(10, "lost");
         }},
        {"repeated requests share the top level",
         [](Encoder& e) {
             e.container().encode(1, "a");
             e.container().encode(2, "b");
         }},
        {"unkeyed requests share the top level",
         [](Encoder& e) {
             e.unkeyedContainer().encode(1);
             e.unkeyedContainer().encode(std::string("two"));
         }},
        {"a single value written twice",
         [](Encoder& e) {
             auto c = e.singleValueContainer();
             c.encode(1);
             c.encode(std::string("second"));
         }},
        {"a single nested value",
         [](Encoder& e) { e.singleValueContainer().encode(Endpoint("h", 3, "n")); }},
        {"a failed nested entry leaves nothing",
         [](Encoder& e) {
             auto c = e.container();
             c.encode(1, "kept");
             auto list = c.nestedUnkeyedContainer("list");
             list.encode(1);
             list.encode(Probe{[](Encoder& inner) {
                 inner.container().encode(1, "partial");
                 throw std::runtime_error("cannot encode this");
             }});
         }},
        {"a failed nested entry that caught its error",
         [](Encoder& e) {
             auto c = e.container();
             try {
                 c.encode(Probe{[](Encoder& inner) {
                              inner.container().encode(1, "partial");
                              throw std::runtime_error("no");
                          }},
                          "failing");
             } catch (const EncodingError&) {
             }
             c.encode(2, "after");
         }},
        {"an EncodingError passes unchanged",
         [](Encoder& e) {
             e.container().encode(Probe{[](Encoder&) {
                                      throw EncodingError::invalidValue("v", {{CodingKey("own")}, "own error"});
                                  }},
                                  "failing");
         }},
        {"a failure through a single value passes unchanged",
         [](Encoder& e) {
             e.singleValueContainer().encode(Probe{[](Encoder&) { throw std::runtime_error("plain"); }});
         }},
        {"a value that writes nothing", [](Encoder&) {}},
        {"a single value never written", [](Encoder& e) { e.singleValueContainer(); }},
        {"a nested value that writes nothing",
         [](Encoder& e) { e.container().encode(Probe{[](Encoder&) {}}, "empty"); }},
        {"keyed after unkeyed", [](Encoder& e) { e.unkeyedContainer(), e.container(); }},
        {"single value after keyed", [](Encoder& e) { e.container(), e.singleValueContainer(); }},
        {"single value twice", [](Encoder& e) { e.singleValueContainer(), e.singleValueContainer(); }},
        {"misuse inside a nested value",
         [](Encoder& e) {
             e.container().encode(Probe{[](Encoder& n) { n.container(), n.unkeyedContainer(); }}, "nested");
         }},
        {"keyed super encoders",
         [](Encoder& e) {
             auto c = e.container();
             c.encode(std::string("child"), "label");
             auto unused = c.superEncoder("unused");
             auto super = c.superEncoder();
             super->container().encode(1, "first");
             super->unkeyedContainer().encode(2);  // replaces the dictionary
             auto value = c.superEncoder("value");
             value->singleValueContainer().encode(std::uint16_t{9});
             value->singleValueContainer().encode(Endpoint("e", 4));
             c.encode(3, "last");
         }},
        {"unkeyed super encoders",
         [](Encoder& e) {
             auto c = e.unkeyedContainer();
             c.encode(1);
             auto unused = c.superEncoder();
             auto used = c.superEncoder();
             c.encode(4);
             used->container().encode(true, "base");
             auto value = c.superEncoder();
             value->singleValueContainer().encode(std::string("v"));
             used->container().encode(false, "again");
         }},
        {"a large dictionary with a repeated name",
         [](Encoder& e) {
             auto c = e.container();
             for (int i = 0; i < 500; ++i) c.encode(i, CodingKey(std::to_string(i)));
             c.encode(std::string("replaced"), "250");
         }},
        {"a value that encodes another frame while it is encoded",
         [](Encoder& e) {
             const auto inner = XPCFrameEncoder::encode(Endpoint("inner", 5));
             e.container().encode(inner, "frame");
         }},
    };
}

TEST(XPCFrameEncoderTest, SameBytesAndErrorsAsTheTreeWithItsFrame) {
    for (const auto& scenario : encodingScenarios()) expectSameEncoding(Probe{scenario.body}, scenario.label);

    expectSameEncoding(coder_test::sampleRecord(), "sample record");
    Sample sparse;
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
        limits.maxObjects = 6;
        expectSameEncoding(Probe{[](Encoder& e) {
                               auto c = e.container();
                               for (int i = 0; i < 8; ++i) c.encode(i, CodingKey(std::to_string(i)));
                           }},
                           "bytes and objects " + std::to_string(maxBytes), limits);
    }
}

TEST(XPCFrameEncoderTest, CodingPathsSeenByValuesMatchTheTree) {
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
                seen.push_back(pathText(inner.codingPath()));
            }});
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
    EXPECT_EQ(tree, (std::vector<std::string>{"/at/first", "/at/0#", "/at/1#/deep", "/at/1#", "/at/base",
                                              "/at/2#", "/at"}));
}

TEST(XPCFrameEncoderTest, AnEncoderIsReusedForValueAfterValue) {
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> out;
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            // A huge value in between: its buffers are given back, what follows is unaffected.
            const std::vector<std::uint8_t> huge(3 << 20, 1);
            out.clear();
            encoder.append(out, huge);
            EXPECT_EQ(out, encodeXPCFrame(XPCEncoder::encode(huge)).bytes);
        }
        for (const auto& scenario : encodingScenarios()) {
            out.clear();
            const std::string frame = outcome([&] {
                encoder.append(out, Probe{scenario.body});
                return hex(out);
            });
            EXPECT_EQ(frame, treeEncoding(Probe{scenario.body})) << scenario.label << " round " << round;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding

template <class T>
std::string describe(const T& value) {
    return hex(encodeXPCFrame(XPCEncoder::encode(value)).bytes);
}

template <class T>
std::string treeDecoding(const XPCObject& message) {
    return outcome([&] { return describe(XPCDecoder::decode<T>(message)); });
}

template <class T>
std::string frameDecoding(const XPCObject& message) {
    const std::vector<std::uint8_t> frame = encodeXPCFrame(message).bytes;
    return outcome([&] { return describe(XPCFrameDecoder::decodeFrame<T>(frame)); });
}

template <class T>
void expectSameDecoding(const XPCObject& message, const std::string& label) {
    EXPECT_EQ(frameDecoding<T>(message), treeDecoding<T>(message)) << label;
}

// Runs a decoding script that logs what every read gives, errors included.
using Script = std::function<void(Decoder&, std::vector<std::string>&)>;

void step(std::vector<std::string>& log, const std::function<std::string()>& read) {
    log.push_back(outcome(read));
}

std::vector<std::string> treeScript(const XPCObject& message, const Script& script) {
    std::vector<std::string> log;
    log.push_back(outcome([&] {
        XPCDecoder::decodeWith(message, [&](Decoder& d) { script(d, log); });
        return std::string("done");
    }));
    return log;
}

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

XPCObject dictionaryWith(std::initializer_list<std::pair<const char*, XPCObject>> entries) {
    XPCObject d = XPCObject::dictionary();
    for (const auto& [name, value] : entries) d.set(name, value);
    return d;
}

TEST(XPCFrameDecoderTest, ScalarReadsMatchTheTreeForEveryObjectKind) {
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

TEST(XPCFrameDecoderTest, ContainerReadsMatchTheTree) {
    const Script keyed = [](Decoder& d, std::vector<std::string>& log) {
        auto c = d.container();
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
                    u.decodeWith([&](Decoder& e) { seen += pathText(e.codingPath()) + ";"; });
                }
            });
            return seen;
        });
    };
    const Script unkeyed = [](Decoder& d, std::vector<std::string>& log) {
        auto u = d.unkeyedContainer();
        step(log, [&] { return std::to_string(u.count()); });
        for (int round = 0; round < 6; ++round) {
            step(log, [&] { return std::to_string(u.decodeNil()); });
            step(log, [&] { return u.decode<std::string>(); });
            step(log, [&] { return std::to_string(u.decodeIfPresent<std::int64_t>().value_or(-9)); });
            step(log, [&] { return std::to_string(u.nestedContainer().contains("x")); });
            step(log, [&] { return std::to_string(u.nestedUnkeyedContainer().count()); });
            step(log, [&] { return std::to_string(u.currentIndex()); });
        }
        step(log, [&] { return pathText(u.superDecoder()->codingPath()); });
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
        for (const auto& script : {keyed, unkeyed, single}) {
            EXPECT_EQ(frameScript(message, script), treeScript(message, script)) << label;
        }
    }
}

TEST(XPCFrameDecoderTest, RecordsAndTheirErrorsMatchTheTree) {
    const XPCObject sample = XPCEncoder::encode(coder_test::sampleRecord());
    expectSameDecoding<Sample>(sample, "sample");
    EXPECT_EQ(XPCFrameDecoder::decodeFrame<Sample>(encodeXPCFrame(sample).bytes), coder_test::sampleRecord());

    XPCObject signedPort = sample.deepCopy();
    XPCObject second = signedPort.get("remotes")->at(1);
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
        for (int i = 210; i >= 0; i -= 7) step(log, [&] { return c.decode<std::string>(CodingKey(std::to_string(i))); });
    };
    EXPECT_EQ(frameScript(many, backwards), treeScript(many, backwards));
}

TEST(XPCFrameDecoderTest, MalformedFramesFailAsDecodeXPCFrameFails) {
    std::vector<std::uint8_t> frame = encodeXPCFrame(XPCEncoder::encode(coder_test::sampleRecord())).bytes;
    for (std::size_t cut : {0u, 2u, 3u, 10u, 50u}) {
        std::vector<std::uint8_t> truncated(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::string tree = outcome([&] {
            return describe(XPCDecoder::decode<Sample>(decodeXPCFrame(truncated)));
        });
        EXPECT_EQ(outcome([&] { return describe(XPCFrameDecoder::decodeFrame<Sample>(truncated)); }), tree);
        EXPECT_EQ(tree.rfind("XPCWireError", 0), 0u) << tree;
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
            EXPECT_EQ(decoder.decode<Endpoint>(endpoint), Endpoint("host", 8));
            EXPECT_EQ(Sample(d), coder_test::sampleRecord());
        });
        EXPECT_THROW(decoder.decode<Sample>(endpoint), DecodingError);
        // Many objects in between: their index is given back, what follows is unaffected.
        const std::vector<int> many(100000, 3);
        EXPECT_EQ(decoder.decode<std::vector<int>>(XPCFrameEncoder::encode(many)), many);
    }
}

}  // namespace
}  // namespace kestovar
