/*
 * Feeds XPCDecoder objects built by hand or by XPCEncoder and checks the values it returns and the
 * DecodingError it raises. Single values go through readEntry, which puts them under "v" in a
 * dictionary, so their errors carry the path {"v"}; expectError compares kind, path and
 * description. The container tests work inside a decodeWith callback, where they can also check
 * that a failed read leaves the coding path and the index as they were. The closing tests decode
 * whole records, some with an entry altered or removed after encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "tests/messaging/coder/CoderTestHelpers.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::dictionaryWith;
using coder_test::texts;
using coder_test::Endpoint;
using coder_test::Sample;

// The path lists the keys from the outside in as text, with an array index in decimal: {"remotes",
// "1", "port"} is the port of the second remote.
struct ExpectedError {
    DecodingError::Kind kind;
    std::vector<std::string> path;
    std::string description;
};

// Runs `read` and checks the DecodingError it must raise.
void expectError(const std::function<void()>& read, const ExpectedError& expected,
                 const std::string& label = {}) {
    // Only a DecodingError is caught. Another exception passes through to GoogleTest, which fails
    // the test but without the label.
    try {
        read();
        ADD_FAILURE() << label << ": no error";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), expected.kind) << label << ": " << e.what();
        EXPECT_EQ(texts(e.codingPath()), expected.path) << label;
        EXPECT_EQ(e.debugDescription(), expected.description) << label;
    }
}

template <class T>
struct EntryReader {
    T value;
    explicit EntryReader(Decoder& d) : value(d.container().decode<T>("v")) {}
};

// Reads entry "v" of a one-entry dictionary as T.
template <class T>
T readEntry(const XPCObject& value) {
    return XPCDecoder::decode<EntryReader<T>>(dictionaryWith({{"v", value}})).value;
}

// Signedness picks the object type and width does not: the signed integers are read from int64
// objects and the unsigned ones from uint64 objects, with no conversion between the two.
TEST(XPCDecoderTest, ScalarReadersAcceptExactlyTheirType) {
    EXPECT_EQ(readEntry<bool>(XPCObject::boolean(true)), true);
    EXPECT_EQ(readEntry<std::uint8_t>(XPCObject::uint64(255)), 255);
    EXPECT_EQ(readEntry<std::int8_t>(XPCObject::int64(-1)), -1);
    EXPECT_EQ(readEntry<std::int64_t>(XPCObject::int64(INT64_MIN)), INT64_MIN);
    // Where std::uint64_t is unsigned long, as on 64-bit Linux, unsigned long long is a separate
    // type that the decoder has to support as well.
    EXPECT_EQ(readEntry<unsigned long long>(XPCObject::uint64(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(readEntry<double>(XPCObject::float64(0.1)), 0.1);
    EXPECT_EQ(readEntry<float>(XPCObject::float64(0.1)), 0.1f);  // the nearest float
    // Beyond float's range, about 3.4e38, the value becomes infinity and raises nothing, unlike an
    // integer that does not fit.
    EXPECT_EQ(readEntry<float>(XPCObject::float64(1e300)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(readEntry<float>(XPCObject::float64(-1e300)), -std::numeric_limits<float>::infinity());
    // NaN compares unequal to itself, so EXPECT_EQ cannot be used.
    EXPECT_TRUE(std::isnan(readEntry<float>(XPCObject::float64(std::nan("")))));
    EXPECT_EQ(readEntry<std::string>(XPCObject::string("héllo")), "héllo");

    struct Mismatch {
        const char* label;
        std::function<void()> read;
    };
    // Some of these values would convert without loss, such as 1 from int64 to UInt32, yet the
    // read must fail on the object's type alone.
    const std::vector<Mismatch> mismatches = {
        {"int64 as unsigned", [] { readEntry<std::uint32_t>(XPCObject::int64(1)); }},
        {"uint64 as signed", [] { readEntry<std::int32_t>(XPCObject::uint64(1)); }},
        {"int64 as double", [] { readEntry<double>(XPCObject::int64(1)); }},
        {"double as int", [] { readEntry<std::int64_t>(XPCObject::float64(1)); }},
        {"text as number", [] { readEntry<std::int32_t>(XPCObject::string("1")); }},
        {"int as bool", [] { readEntry<bool>(XPCObject::int64(1)); }},
        {"null as text", [] { readEntry<std::string>(XPCObject::null()); }},
        {"uuid object as text", [] { readEntry<std::string>(XPCObject::uuid(UUID())); }},
    };
    for (const auto& m : mismatches) {
        expectError(m.read, {DecodingError::Kind::typeMismatch, {"v"}, "Type mismatch."}, m.label);
    }
    // Repeats the first mismatch because ExpectedError has no field for the requested type.
    try {
        readEntry<std::uint32_t>(XPCObject::int64(1));
        ADD_FAILURE() << "an int64 object was read as UInt32";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.type(), "UInt32");
    }
}

// The object type matches here and only the range fails, so the kind is dataCorrupted and not
// typeMismatch. Plain narrowing would turn 300 into 44 (300 - 256) without notice.
TEST(XPCDecoderTest, IntegersThatDoNotFitFailInsteadOfBeingCut) {
    expectError([] { readEntry<std::uint8_t>(XPCObject::uint64(300)); },
                {DecodingError::Kind::dataCorrupted, {"v"}, "Number 300 does not fit in UInt8."});
    expectError([] { readEntry<std::int8_t>(XPCObject::int64(-129)); },
                {DecodingError::Kind::dataCorrupted, {"v"}, "Number -129 does not fit in Int8."});
    expectError(
        [] { readEntry<std::int32_t>(XPCObject::int64(INT64_MAX)); },
        {DecodingError::Kind::dataCorrupted, {"v"}, "Number 9223372036854775807 does not fit in Int32."});
    EXPECT_EQ(readEntry<std::int16_t>(XPCObject::int64(-32768)), -32768);
    EXPECT_EQ(readEntry<std::uint32_t>(XPCObject::uint64(UINT32_MAX)), UINT32_MAX);
}

// Invalid text is repaired, not refused. Bytes that begin a valid sequence but break off give one
// replacement together; a byte that cannot start or continue one gives a replacement of its own.
TEST(XPCDecoderTest, TextIsRepairedToValidUTF8) {
    struct Case {
        std::string in, out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // E2 82 is a sound start of a three-byte sequence, hence one replacement. After ED only 80 to
    // 9F may follow, so A0 ends the sequence at once and ED, A0 and 80 count separately, giving
    // three. Some literals are split because a hex escape takes in all hex digits that follow it,
    // and the "b" or "A" would become part of the escape.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},             // overlong: no valid prefix
        {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
        {"\xE2\x82", fffd},                    // truncated sequence: one replacement
        {"\xE2\x82"
         "A",
         fffd + "A"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairedUTF8(c.in), c.out);
        EXPECT_EQ(readEntry<std::string>(XPCObject::string(c.in)), c.out);
    }
}

TEST(XPCDecoderTest, KeyedContainerEntries) {
    XPCObject d = dictionaryWith({{"present", XPCObject::int64(1)}, {"nil", XPCObject::null()}});
    XPCDecoder::decodeWith(d, [](Decoder& decoder) {
        auto c = decoder.container();
        EXPECT_TRUE(c.contains("present"));
        EXPECT_FALSE(c.contains("missing"));
        EXPECT_EQ(c.decodeIfPresent<std::int32_t>("missing"), std::nullopt);
        EXPECT_EQ(c.decodeIfPresent<std::int32_t>("nil"), std::nullopt);
        EXPECT_EQ(c.decodeIfPresent<std::int32_t>("present"), 1);
        EXPECT_TRUE(c.decodeNil("nil"));
        EXPECT_FALSE(c.decodeNil("present"));
        // decodeNil takes an absent entry for an error, not for null, whereas decodeIfPresent
        // above returns nullopt for both.
        expectError([&] { c.decodeNil("missing"); },
                    {DecodingError::Kind::keyNotFound, {"missing"}, "Could not find key missing"});
        try {
            c.decode<std::int32_t>("missing");
            ADD_FAILURE() << "a missing entry was read";
        } catch (const DecodingError& e) {
            ASSERT_TRUE(e.key());
            EXPECT_EQ(e.key()->stringValue(), "missing");
        }
        expectError([&] { c.superDecoder(); },
                    {DecodingError::Kind::keyNotFound, {"super"}, "Could not find key super"});
        EXPECT_TRUE(c.codingPath().empty());  // every failed read put the path back
        std::vector<std::string> keys;
        for (const auto& key : c.allKeys()) keys.push_back(key.stringValue());
        // Keys come in the order given to dictionaryWith; sorted, "nil" would be first.
        EXPECT_EQ(keys, (std::vector<std::string>{"present", "nil"}));
    });
}

TEST(XPCDecoderTest, AllKeysAreValidText) {
    XPCObject d = XPCObject::dictionary();
    // FF occurs in no valid UTF-8 text, so the key listed below is a repaired name and differs
    // from the one set here.
    d.set("a\xFF", XPCObject::int64(1));
    XPCDecoder::decodeWith(d, [](Decoder& decoder) {
        auto keys = decoder.container().allKeys();
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].stringValue(), "a\xEF\xBF\xBD");
        EXPECT_FALSE(keys[0].intValue());
    });
}

TEST(XPCDecoderTest, UnkeyedContainerWalksItsElements) {
    XPCObject a = XPCObject::array({XPCObject::int64(1), XPCObject::null()});
    XPCDecoder::decodeWith(a, [](Decoder& decoder) {
        auto c = decoder.unkeyedContainer();
        EXPECT_EQ(c.count(), 2);
        EXPECT_FALSE(c.decodeNil());  // not null: stays
        EXPECT_EQ(c.currentIndex(), 0);
        expectError([&] { c.decode<std::string>(); },
                    {DecodingError::Kind::typeMismatch, {"0"}, "Type mismatch."});
        EXPECT_EQ(c.currentIndex(), 0);  // a failed read does not move
        // Moves the index from 0 to 1; decodeNil then consumes the null at 1 and the index reaches
        // 2, equal to count.
        EXPECT_EQ(c.decode<std::int32_t>(), 1);
        EXPECT_TRUE(c.decodeNil());
        EXPECT_TRUE(c.isAtEnd());
        EXPECT_EQ(c.decodeIfPresent<std::int32_t>(), std::nullopt);  // at the end, without failing
        // At the end there is no element to name, so the path is empty and not {"2"}.
        expectError([&] { c.decode<std::int32_t>(); },
                    {DecodingError::Kind::dataCorrupted, {}, "Reached end of unkeyed container."});
        expectError([&] { c.decodeNil(); },
                    {DecodingError::Kind::dataCorrupted, {}, "Reached end of unkeyed container."});
        expectError([&] { c.superDecoder(); },
                    {DecodingError::Kind::dataCorrupted, {}, "Reached end of unkeyed container."});
        EXPECT_EQ(c.currentIndex(), 2);
    });

    XPCObject withNull = XPCObject::array({XPCObject::null(), XPCObject::int64(5)});
    XPCDecoder::decodeWith(withNull, [](Decoder& decoder) {
        auto c = decoder.unkeyedContainer();
        EXPECT_EQ(c.decodeIfPresent<std::int64_t>(), std::nullopt);  // moves past the null
        EXPECT_EQ(c.decodeIfPresent<std::int64_t>(), 5);
    });
}

TEST(XPCDecoderTest, ElementPathEndsWithItsIndex) {
    XPCObject list = XPCObject::array();
    for (int i = 0; i < 5; ++i) list.append(XPCObject::int64(i));
    XPCObject d = dictionaryWith({{"list", list}});
    std::vector<std::vector<std::string>> paths;
    struct Element {
        explicit Element(Decoder& d, std::vector<std::vector<std::string>>& paths) {
            paths.push_back(texts(d.codingPath()));
            d.singleValueContainer().decode<std::int64_t>();
        }
    };
    XPCDecoder::decodeWith(d, [&](Decoder& decoder) {
        auto c = decoder.container();
        // decodeWith adds the key to the path while its callback runs: "list" here, then the
        // element's index after it.
        c.decodeWith("list", [&](Decoder& listDecoder) {
            auto u = listDecoder.unkeyedContainer();
            while (!u.isAtEnd()) u.decodeWith([&](Decoder& e) { Element(e, paths); });
        });
    });
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[3], (std::vector<std::string>{"list", "3"}));
}

TEST(XPCDecoderTest, ContainersOverTheWrongType) {
    // Asking for a container over the wrong type gives dataCorrupted, while a scalar over the
    // wrong type gives typeMismatch.
    const std::vector<std::pair<std::string, XPCObject>> notDictionaries = {
        {"array", XPCObject::array()}, {"null", XPCObject::null()}, {"int", XPCObject::int64(1)}};
    for (const auto& [label, object] : notDictionaries) {
        expectError(
            [&] { XPCDecoder::decode<Endpoint>(object); },
            {DecodingError::Kind::dataCorrupted, {}, "Did not find xpc dictionary in keyed container"},
            label);
    }
    expectError([] { XPCDecoder::decode<std::vector<int>>(XPCObject::dictionary()); },
                {DecodingError::Kind::dataCorrupted, {}, "Did not find xpc array in unkeyed container."});

    // A null where a record is expected: the record asks for a keyed container at its entry's path.
    XPCObject d = dictionaryWith({{"remotes", XPCObject::array({XPCObject::null()})}});
    XPCDecoder::decodeWith(d, [](Decoder& decoder) {
        auto c = decoder.container();
        expectError([&] { c.decode<std::vector<Endpoint>>("remotes"); },
                    {DecodingError::Kind::dataCorrupted,
                     {"remotes", "0"},
                     "Did not find xpc dictionary in keyed container"});
        // Here the array itself is refused, so the path stops at "remotes", one level above the
        // previous error.
        expectError([&] { c.nestedContainer("remotes"); },
                    {DecodingError::Kind::dataCorrupted,
                     {"remotes"},
                     "Did not find xpc dictionary in keyed container"});
        // A nested container adds no key of its own to the path, so the failure below is reported
        // at {"0"} without "remotes".
        auto u = c.nestedUnkeyedContainer("remotes");
        expectError(
            [&] { u.nestedUnkeyedContainer(); },
            {DecodingError::Kind::dataCorrupted, {"0"}, "Did not find xpc array in unkeyed container."});
        EXPECT_EQ(u.currentIndex(), 0);
        EXPECT_TRUE(c.codingPath().empty());
    });
}

TEST(XPCDecoderTest, NestedContainersShareTheDecodersPath) {
    XPCObject d = dictionaryWith({{"inner", dictionaryWith({{"x", XPCObject::string("no")}})}});
    XPCDecoder::decodeWith(d, [](Decoder& decoder) {
        // nestedContainer looks inside the entry but leaves the path alone: the error below names
        // {"x"}, not {"inner", "x"}. A reader that needs the outer key in its errors goes through
        // decodeWith, which adds it.
        auto inner = decoder.container().nestedContainer("inner");
        EXPECT_TRUE(inner.codingPath().empty());
        // Errors inside carry the parent's path and the key read inside.
        expectError([&] { inner.decode<std::int32_t>("x"); },
                    {DecodingError::Kind::typeMismatch, {"x"}, "Type mismatch."});
    });
}

TEST(XPCDecoderTest, ErrorsDeepInARecordCarryTheFullPath) {
    XPCObject message = XPCEncoder::encode(coder_test::sampleRecord());
    // Copying an XPCObject shares the underlying object, so the set on second changes message too.
    // The removal from local further down relies on the same.
    XPCObject second = message.get("remotes")->at(1);
    second.set("port", XPCObject::int64(53));  // signed where unsigned belongs
    expectError([&] { XPCDecoder::decode<Sample>(message); },
                {DecodingError::Kind::typeMismatch, {"remotes", "1", "port"}, "Type mismatch."});

    XPCObject bad = XPCEncoder::encode(coder_test::sampleRecord());
    // 3 is a valid Int32 in the right object type, so the raw value is read without error and it
    // is the Status bounds of 0 to 2 that refuse it.
    bad.set("status", XPCObject::int64(3));
    expectError([&] { XPCDecoder::decode<Sample>(bad); },
                {DecodingError::Kind::dataCorrupted, {"status"}, "Unknown status value"});

    XPCObject missing = XPCEncoder::encode(coder_test::sampleRecord());
    XPCObject local = *missing.get("local");
    local.remove("port");
    expectError([&] { XPCDecoder::decode<Sample>(missing); },
                {DecodingError::Kind::keyNotFound, {"local", "port"}, "Could not find key port"});
}

TEST(XPCDecoderTest, UnknownEntriesAreIgnored) {
    XPCObject message = XPCEncoder::encode(Endpoint("10.0.0.1", 80));
    // Endpoint asks only for the names it knows, so a sender may add entries without breaking this
    // reader.
    message.set("parentPid", XPCObject::int64(12));
    EXPECT_EQ(XPCDecoder::decode<Endpoint>(message), Endpoint("10.0.0.1", 80));
}

TEST(XPCDecoderTest, SingleValueContainer) {
    XPCDecoder::decodeWith(XPCObject::null(), [](Decoder& decoder) {
        auto c = decoder.singleValueContainer();
        EXPECT_TRUE(c.decodeNil());
        // decodeNil does not use the value up: the null is still there and fails as an Int32. The
        // path is empty because the object is the root.
        expectError([&] { c.decode<std::int32_t>(); },
                    {DecodingError::Kind::typeMismatch, {}, "Type mismatch."});
    });
    // A nested value read through a single value sees the same object and the same path.
    auto decoder =
        std::make_shared<XPCDecoder>(XPCEncoder::encode(Endpoint("h", 1)), CodingPath{CodingKey("at")});
    std::vector<std::string> path;
    // Adds no key, unlike decodeWith on a keyed or unkeyed container; the path stays at the {"at"}
    // given to the constructor.
    decoder->singleValueContainer().decodeWith([&](Decoder& nested) {
        path = texts(nested.codingPath());
        EXPECT_EQ(Endpoint(nested), Endpoint("h", 1));
    });
    EXPECT_EQ(path, (std::vector<std::string>{"at"}));
    EXPECT_TRUE(decoder->userInfo().empty());
}

TEST(XPCDecoderTest, AnyContainerMayBeAskedForAgain) {
    XPCObject a = XPCObject::array({XPCObject::int64(1), XPCObject::int64(2)});
    XPCDecoder::decodeWith(a, [](Decoder& decoder) {
        // The position belongs to the container, not to the decoder, so advancing first to 1 has
        // no effect on second.
        auto first = decoder.unkeyedContainer();
        EXPECT_EQ(first.decode<int>(), 1);
        auto second = decoder.unkeyedContainer();  // starts at 0 again
        EXPECT_EQ(second.decode<int>(), 1);
        EXPECT_FALSE(decoder.singleValueContainer().decodeNil());
    });
}

TEST(XPCCoderRoundTripTest, RecordsComeBackEqual) {
    Sample sample = coder_test::sampleRecord();
    XPCObject message = XPCEncoder::encode(sample);
    EXPECT_EQ(XPCDecoder::decode<Sample>(message), sample);

    Sample sparse;  // optionals absent, collections empty
    sparse.id = UUID::random();
    XPCObject sparseMessage = XPCEncoder::encode(sparse);
    EXPECT_FALSE(sparseMessage.contains("local"));
    EXPECT_FALSE(sparseMessage.contains("ports"));
    // Works because empty lists, maps and sets are still sent as entries; Sample reads those with
    // decode, which fails on a missing one.
    EXPECT_EQ(XPCDecoder::decode<Sample>(sparseMessage), sparse);

    // level travels inside the "super" entry and label beside it. Derived defines no comparison of
    // its own, so the fields are checked one by one.
    coder_test::Derived derived(-4, "d");
    auto back = XPCDecoder::decode<coder_test::Derived>(XPCEncoder::encode(derived));
    EXPECT_EQ(back.level, -4);
    EXPECT_EQ(back.label, "d");
}

TEST(XPCCoderRoundTripTest, SuperDecoderWithoutItsEntryFails) {
    XPCObject message = dictionaryWith({{"label", XPCObject::string("x")}});
    // Base is initialised before label is read, so the error is about "super" even though label is
    // present and valid.
    expectError([&] { XPCDecoder::decode<coder_test::Derived>(message); },
                {DecodingError::Kind::keyNotFound, {"super"}, "Could not find key super"});
}

}  // namespace
}  // namespace kestovar
