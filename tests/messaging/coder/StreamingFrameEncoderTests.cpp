// The frame encoder's one-pass way: every value it takes gets the bytes of the object tree's
// frame; a value that needs the container-by-container way is given up on, and the frame encoder
// then gives the bytes or the error that the tree gives.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "messaging/coder/StreamingFrameEncoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/messaging/coder/FrameCoderScenarios.h"

namespace kestovar {
namespace {

using coder_test::Probe;
using namespace std::string_literals;

// A probe that declares its coding write-only, so that the frame encoder tries the one pass.
struct WritesOnlyProbe {
    Probe probe;
    void encode(Encoder& encoder) const { probe.encode(encoder); }
};

// A record: keyed containers hand its entries to the coder, which may write them in place.
struct EntriesRecord {
    std::function<void(KeyedEncodingContainer&)> entries;
    void encode(Encoder& encoder) const {
        auto c = encoder.container();
        encodeEntries(c);
    }
    void encodeEntries(KeyedEncodingContainer& c) const { entries(c); }
};
static_assert(CodesAsRecord<EntriesRecord>);
static_assert(!CodesAsRecord<Probe> && !CodesAsRecord<std::string> && !CodesAsRecord<std::vector<EntriesRecord>>);

}  // namespace

template <>
inline constexpr bool codingWritesOnly<WritesOnlyProbe> = true;

namespace {

// What the one pass gives alone: nothing when it gives up, else the frame's bytes.
std::optional<std::vector<std::uint8_t>> onePass(const EncodeFn& encode, const XPCWireLimits& limits = {}) {
    StreamingFrameEncoder encoder;
    std::vector<std::uint8_t> out{0xAB};
    if (!encoder.tryAppend(out, encode, {CodingKey("at")}, limits)) {
        EXPECT_EQ(out, std::vector<std::uint8_t>{0xAB}) << "a pass given up on leaves the output as it was";
        return std::nullopt;
    }
    EXPECT_EQ(out.front(), 0xAB);
    out.erase(out.begin());
    return out;
}

// Whether the object tree's frame of `value` fits `limits`.
template <class T>
bool treeFits(const T& value, const XPCWireLimits& limits) {
    try {
        encodeXPCFrame(XPCEncoder::encode(value), limits);
        return true;
    } catch (const XPCWireError&) {
        return false;
    }
}

// Values written in order are taken in one pass; the rest are given up on.
TEST(StreamingFrameEncoderTest, TakesValuesWrittenInOrderWithTheTreesBytes) {
    const std::set<std::string> givenUp = {
        "an entry written again is replaced in place",
        "nested containers filled after later entries",
        "a single value written twice",
        "a failed nested entry leaves nothing",
        "a failed nested entry that caught its error",
        "an EncodingError passes unchanged",
        "a failure through a single value passes unchanged",
        "a value that writes nothing",
        "a single value never written",
        "a nested value that writes nothing",
        "keyed after unkeyed",
        "single value after keyed",
        "single value twice",
        "misuse inside a nested value",
        "keyed super encoders",
        "unkeyed super encoders",
        "a large dictionary with a repeated name",
    };
    std::size_t taken = 0;
    for (const auto& scenario : coder_test::encodingScenarios()) {
        SCOPED_TRACE(scenario.label);
        const auto bytes = onePass(scenario.body);
        EXPECT_EQ(bytes.has_value(), !givenUp.count(scenario.label));
        if (!bytes) continue;
        ++taken;
        EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encode(Probe{scenario.body}, {CodingKey("at")})).bytes);
    }
    EXPECT_GE(taken, 5u);

    const auto sample = coder_test::sampleRecord();
    const auto bytes = onePass([&](Encoder& e) { sample.encode(e); });
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encode(sample)).bytes);
}

// Entry names of every length up to beyond two words, each without a NUL and with one at every
// position: the name written is the key up to its first NUL, as in the tree's frame. Two keys
// that are the same up to a NUL name one entry, which the one pass leaves to the other way.
TEST(StreamingFrameEncoderTest, WritesEntryNamesUpToTheirFirstNulAsTheTreeDoes) {
    std::vector<std::string> keys;
    for (std::size_t length = 0; length <= 20; ++length) {
        std::string key;
        for (std::size_t i = 0; i < length; ++i) key += static_cast<char>('a' + i);
        keys.push_back(key);
        for (std::size_t nul = 0; nul < length; ++nul) {
            std::string cut = key;
            cut[nul] = '\0';
            keys.push_back(cut);
        }
    }
    for (const auto& key : keys) {
        SCOPED_TRACE(testing::Message() << "key of " << key.size() << " bytes, first NUL at "
                                        << std::min(key.find('\0'), key.size()));
        const EncodeFn encode = [&key](Encoder& e) {
            auto c = e.container();
            c.encode(std::int64_t{7}, "before");
            auto inner = c.nestedContainer(CodingKey(key));
            inner.encode(true, CodingKey(key + "+"));
            c.encode(std::int64_t{8}, CodingKey("z" + key));
        };
        const auto bytes = onePass(encode);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encodeWith(encode, {CodingKey("at")})).bytes);
    }
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {"abcd\0x"s, "abcd\0y"s}, {"abcdefghij\0k"s, "abcdefghij"s}, {"ab"s, "ab\0"s}, {"\0a"s, ""s}}) {
        const EncodeFn encode = [&](Encoder& e) {
            auto c = e.container();
            c.encode(std::int64_t{1}, CodingKey(first));
            c.encode(std::int64_t{2}, CodingKey(second));
        };
        EXPECT_FALSE(onePass(encode)) << "an entry named twice is the other way's";
        coder_test::expectSameEncoding(WritesOnlyProbe{Probe{encode}}, "named twice");
    }
}

// Records inside records, beside nested values and in arrays: in one pass with the tree's bytes
// and the tree's coding paths. A record that names an entry twice, fails (also when its owner
// catches the failure), writes into its owner's container or takes a super encoder is given up
// on, and the frame encoder gives the tree's bytes or error.
TEST(StreamingFrameEncoderTest, WritesRecordsInPlaceWithTheTreesBytesAndPaths) {
    struct Case {
        std::string label;
        bool onePass;
        std::function<void(KeyedEncodingContainer&)> entries;
    };
    std::vector<std::string> paths;
    const auto leaf = EntriesRecord{[&paths](KeyedEncodingContainer& c) {
        paths.push_back(coder_test::pathText(c.codingPath()));
        c.encode(std::int64_t{1}, "one");
        c.encode(std::string("two"), "two");
    }};
    const std::vector<Case> cases = {
        {"entries and records inside records", true,
         [&](KeyedEncodingContainer& c) {
             c.encode(std::int64_t{7}, "before");
             c.encode(leaf, "leaf");
             c.encode(EntriesRecord{[&](KeyedEncodingContainer& inner) { inner.encode(leaf, "deeper"); }}, "middle");
             c.encode(Probe{[](Encoder& e) { e.singleValueContainer().encode(true); }}, "nested");
             c.encode(std::vector<EntriesRecord>{leaf, leaf}, "array");
             c.encode(std::optional<EntriesRecord>(leaf), "optional");
             c.encode(std::int64_t{8}, "after");
         }},
        {"an empty record", true, [](KeyedEncodingContainer&) {}},
        {"a record that names an entry twice", false,
         [](KeyedEncodingContainer& c) {
             c.encode(std::int64_t{1}, "same");
             c.encode(std::int64_t{2}, "same");
         }},
        {"a record that fails", false,
         [](KeyedEncodingContainer& c) {
             c.encode(std::int64_t{1}, "first");
             throw EncodingError::invalidValue("Record", {c.codingPath(), "failed"});
         }},
        {"a record whose owner catches its failure", false,
         [](KeyedEncodingContainer& c) {
             try {
                 c.encode(EntriesRecord{[](KeyedEncodingContainer& inner) {
                              inner.encode(std::int64_t{1}, "x");
                              throw EncodingError::invalidValue("Inner", {inner.codingPath(), "failed"});
                          }},
                          "inner");
             } catch (const EncodingError&) {
             }
             c.encode(std::int64_t{2}, "after");
         }},
        {"a record that takes a super encoder", false,
         [](KeyedEncodingContainer& c) { c.superEncoder()->singleValueContainer().encode(1); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const EntriesRecord record{row.entries};
        const EncodeFn encode = [&](Encoder& e) {
            auto c = e.container();
            c.encode(record, "record");
            c.encode(std::int64_t{3}, "last");
        };
        paths.clear();
        const auto bytes = onePass(encode);
        EXPECT_EQ(bytes.has_value(), row.onePass);
        const auto onePassPaths = paths;
        paths.clear();
        coder_test::expectSameEncoding(WritesOnlyProbe{Probe{encode}}, row.label);
        if (!bytes) continue;
        EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encodeWith(encode, {CodingKey("at")})).bytes);
        paths.clear();
        XPCEncoder::encodeWith(encode, {CodingKey("at")});
        EXPECT_EQ(onePassPaths, paths);
        if (row.label == cases.front().label) {
            EXPECT_EQ(onePassPaths, (std::vector<std::string>{"/at/record/leaf", "/at/record/middle/deeper",
                                                              "/at/record/array/0#", "/at/record/array/1#",
                                                              "/at/record/optional"}));
        }
    }

    // Writing into the owner's container while the record is open.
    const EncodeFn intoOwner = [](Encoder& e) {
        auto c = e.container();
        c.encode(EntriesRecord{[&c](KeyedEncodingContainer& inner) {
                     inner.encode(std::int64_t{1}, "x");
                     c.encode(std::int64_t{2}, "owner");
                 }},
                 "record");
    };
    EXPECT_FALSE(onePass(intoOwner));
    coder_test::expectSameEncoding(WritesOnlyProbe{Probe{intoOwner}}, "a record that writes into its owner");
}

// Scalars of every kind, texts and data of every length up to beyond the short ones (texts with a
// NUL at the start, the middle and the end among them), written at every distance from the end of
// the frame's room: the tree's bytes, whether the value goes in at once or the longer way.
TEST(StreamingFrameEncoderTest, WritesScalarsOfEveryKindAndLengthAsTheTreeDoes) {
    for (std::size_t pad = 0; pad < 72; ++pad) {
        SCOPED_TRACE(testing::Message() << "after " << pad << " bytes");
        const EncodeFn encode = [pad](Encoder& e) {
            auto c = e.container();
            c.encode(std::vector<std::uint8_t>(pad, 1), "pad");
            c.encode(false, "bool");
            c.encode(std::int16_t{-300}, "int16");
            c.encode(std::int32_t{-70000}, "int32");
            c.encode(std::uint8_t{200}, "uint8");
            c.encode(std::uint32_t{4000000000u}, "uint32");
            c.encode(1.5f, "float");
            c.encode(UUID(UUID::Bytes{9, 8, 7}), "a uuid's entry");
            for (std::size_t length : {0u, 1u, 3u, 4u, 8u, 15u, 16u, 17u, 31u, 40u, 300u}) {
                const std::string text(length, 't');
                c.encode(text, CodingKey("text" + std::to_string(length)));
                c.encode(std::vector<std::uint8_t>(length, 3), CodingKey("data" + std::to_string(length)));
                if (length == 0) continue;
                for (std::size_t nul : std::set<std::size_t>{0, length / 2, length - 1}) {
                    std::string cut = text;
                    cut[nul] = '\0';
                    c.encode(cut, CodingKey("cut" + std::to_string(length) + "-" + std::to_string(nul)));
                }
            }
        };
        const auto bytes = onePass(encode);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encodeWith(encode, {CodingKey("at")})).bytes);
    }
}

// A dictionary with more entries than its name bits tell apart, of every kind (nested containers
// and records among them): a name met again is found behind whatever entries came between and
// the value is given up on; without one, the one pass keeps the tree's bytes.
TEST(StreamingFrameEncoderTest, FindsANameMetAgainBehindEntriesOfEveryKind) {
    const auto name = [](int i) {
        switch (i % 3) {
            case 0: return std::to_string(i);
            case 1: return "entry-" + std::to_string(i);
            default: return "a-long-entry-name-number-" + std::to_string(i);
        }
    };
    const auto entry = [](KeyedEncodingContainer& c, int i, const std::string& key) {
        const CodingKey k(key);
        switch (i % 9) {
            case 0: c.encodeNil(k); break;
            case 1: c.encode(i % 2 == 0, k); break;
            case 2: c.encode(std::int64_t{-i}, k); break;
            case 3: c.encode(i * 0.5, k); break;
            case 4: c.encode(std::string(static_cast<std::size_t>(i % 23), 'x'), k); break;
            case 5: c.encode(std::vector<std::uint8_t>(static_cast<std::size_t>(i % 21), 7), k); break;
            case 6: c.encode(UUID(UUID::Bytes{static_cast<std::uint8_t>(i)}), k); break;
            case 7: {
                auto list = c.nestedUnkeyedContainer(k);
                list.encode(std::uint64_t{1});
                auto inner = list.nestedContainer();
                inner.encode(std::string("inner"), "text");
                list.encode(std::string("after"));
                break;
            }
            default:
                c.encode(EntriesRecord{[i](KeyedEncodingContainer& r) {
                             r.encode(std::int64_t{i}, "id");
                             r.nestedContainer("empty");
                         }},
                         k);
        }
    };
    constexpr int kEntries = 150;
    // -1: no name met again; else the name of that entry once more, last.
    for (int again : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 70, kEntries - 1}) {
        SCOPED_TRACE(again);
        const EncodeFn encode = [&](Encoder& e) {
            auto c = e.container();
            for (int i = 0; i < kEntries; ++i) entry(c, i, name(i));
            if (again >= 0) c.encode(std::int64_t{1}, CodingKey(name(again)));
        };
        const auto bytes = onePass(encode);
        EXPECT_EQ(bytes.has_value(), again < 0);
        if (bytes) {
            EXPECT_EQ(*bytes, encodeXPCFrame(XPCEncoder::encodeWith(encode, {CodingKey("at")})).bytes);
        }
        coder_test::expectSameEncoding(WritesOnlyProbe{Probe{encode}}, "name met again: " + std::to_string(again));
    }
}

// A wire limit met is the other way's to report; the one pass never gives a frame beyond one.
TEST(StreamingFrameEncoderTest, GivesUpOnAValueBeyondAWireLimit) {
    const auto sample = coder_test::sampleRecord();
    const EncodeFn encode = [&](Encoder& e) { sample.encode(e); };
    const std::size_t size = encodeXPCFrame(XPCEncoder::encode(sample)).bytes.size();
    std::vector<XPCWireLimits> table;
    for (std::size_t bytes : {size - 1, size}) table.push_back({.maxBytes = bytes});
    for (std::size_t objects : {1u, 5u, 12u, 20u, 40u, 1000u}) table.push_back({.maxObjects = objects});
    for (std::size_t depth : {1u, 2u, 3u, 64u}) table.push_back({.maxDepth = depth});
    for (const auto& limits : table) {
        SCOPED_TRACE(testing::Message() << limits.maxBytes << " bytes, " << limits.maxObjects << " objects, "
                                        << limits.maxDepth << " levels");
        EXPECT_EQ(onePass(encode, limits).has_value(), treeFits(sample, limits));
    }
}

// Each limit at every value around what the value needs: the one pass takes the value exactly when
// the tree's frame fits, and then with the tree's bytes.
TEST(StreamingFrameEncoderTest, TakesAValueExactlyWhenItFitsTheLimits) {
    const auto sample = coder_test::sampleRecord();
    const EncodeFn encode = [&](Encoder& e) { sample.encode(e); };
    const std::vector<std::uint8_t> tree = encodeXPCFrame(XPCEncoder::encode(sample)).bytes;
    std::vector<XPCWireLimits> table;
    for (std::size_t depth = 0; depth <= 10; ++depth) table.push_back({.maxDepth = depth});
    for (std::size_t objects = 1; objects <= 80; ++objects) table.push_back({.maxObjects = objects});
    for (std::size_t bytes = tree.size() - 3; bytes <= tree.size() + 1; ++bytes) table.push_back({.maxBytes = bytes});
    std::set<bool> seen;
    for (const auto& limits : table) {
        SCOPED_TRACE(testing::Message() << limits.maxBytes << " bytes, " << limits.maxObjects << " objects, "
                                        << limits.maxDepth << " levels");
        const auto bytes = onePass(encode, limits);
        const bool fit = treeFits(sample, limits);
        seen.insert(fit);
        ASSERT_EQ(bytes.has_value(), fit);
        if (bytes) {
            EXPECT_EQ(*bytes, tree);
        }
    }
    EXPECT_EQ(seen.size(), 2u) << "the table has values that fit and values that do not";
}

// Through the frame encoder, a write-only value gets the tree's bytes or error whichever way it
// takes, also under limits, and the encoder goes on serving values after a pass it gave up on.
TEST(StreamingFrameEncoderTest, TheFrameEncoderGivesTheTreesBytesAndErrorsForWriteOnlyValues) {
    XPCFrameEncoder encoder;
    for (int round = 0; round < 2; ++round) {
        for (const auto& scenario : coder_test::encodingScenarios()) {
            coder_test::expectSameEncoding(WritesOnlyProbe{Probe{scenario.body}}, scenario.label);
        }
    }
    const auto sample = coder_test::sampleRecord();
    const WritesOnlyProbe wrapped{Probe{[&](Encoder& e) { sample.encode(e); }}};
    for (std::size_t maxBytes : {3u, 10u, 40u, 100u, 200u, 1000u}) {
        coder_test::expectSameEncoding(wrapped, "bytes " + std::to_string(maxBytes), {.maxBytes = maxBytes});
    }
    for (std::size_t maxObjects : {1u, 5u, 12u, 20u, 40u}) {
        coder_test::expectSameEncoding(wrapped, "objects " + std::to_string(maxObjects), {.maxObjects = maxObjects});
    }
    for (std::size_t maxDepth : {1u, 2u, 3u}) {
        coder_test::expectSameEncoding(wrapped, "depth " + std::to_string(maxDepth), {.maxDepth = maxDepth});
    }
}

// A value given up on runs once more the other way: what it sees of its coding paths the second
// time is what the tree shows it.
TEST(StreamingFrameEncoderTest, AValueGivenUpOnSeesTheTreesCodingPathsWhenRunAgain) {
    std::vector<std::string> seen;
    const WritesOnlyProbe value{Probe{[&seen](Encoder& e) {
        auto c = e.container();
        c.encode(Probe{[&seen](Encoder& inner) {
                     seen.push_back(coder_test::pathText(inner.codingPath()));
                     inner.singleValueContainer().encode(1);
                 }},
                 "first");
        seen.push_back(coder_test::pathText(c.superEncoder("base")->codingPath()));
    }}};
    std::vector<std::uint8_t> out;
    XPCFrameEncoder().append(out, value, {CodingKey("at")});
    EXPECT_EQ(seen, (std::vector<std::string>{"/at/first", "/at/first", "/at/base"}));
    EXPECT_EQ(out, encodeXPCFrame(XPCEncoder::encode(value.probe, {CodingKey("at")})).bytes);
}

// Values that only write are lent their frame from the one pass, or from the other way when it
// gives up, with the tree's bytes or error either way.
TEST(StreamingFrameEncoderTest, LentFramesOfValuesThatOnlyWriteAreTheTreesFrames) {
    XPCFrameEncoder encoder;
    for (const auto& scenario : coder_test::encodingScenarios()) {
        const WritesOnlyProbe value{Probe{scenario.body}};
        const std::string lent = coder_test::outcome([&] {
            std::string text = "not lent";
            encoder.lend(value, [&text](std::span<const std::uint8_t> frame) {
                text = coder_test::hex(std::vector<std::uint8_t>(frame.begin(), frame.end()));
            });
            return text;
        });
        EXPECT_EQ(lent, coder_test::treeEncoding(value)) << scenario.label;
    }
}

}  // namespace
}  // namespace kestovar
