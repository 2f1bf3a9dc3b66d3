/*
 * Pins down how coding keys, scalar kinds, byte data, errors and ranges behave on their own, then
 * how typed reads travel through a keyed container. The container tests drive
 * KeyedDecodingContainer over OneEntryKeyed, a small coder that holds at most one scalar: the
 * scalar it returns is unpacked into the requested type or refused. The type mapping is checked
 * with static_assert, so a wrong mapping stops the build instead of failing at run time. The tests
 * share no state; each builds its own keys, errors or coder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/coding/Coding.h"

namespace kestovar {
namespace {

enum class Direction : std::int32_t { any, inbound, outbound };

TEST(CodingKeyTest, TextAndIntegerForms) {
    CodingKey named("identifier");
    EXPECT_EQ(named.stringValue(), "identifier");
    EXPECT_FALSE(named.intValue());

    EXPECT_EQ(CodingKey::index(3).stringValue(), "3");
    EXPECT_EQ(CodingKey::index(-12).stringValue(), "-12");
    EXPECT_EQ(CodingKey::index(-12).intValue(), -12);

    EXPECT_EQ(CodingKey("a"), CodingKey(std::string("a")));
    EXPECT_NE(CodingKey("3"), CodingKey::index(3));  // same text, but only one has an integer form
}

TEST(CodingKeyTest, KeysMadeFromTextReferToItAndCopiesOwnTheirs) {
    std::string text = "a key name longer than any short-string buffer";
    const std::string original = text;
    CodingKey view{std::string_view(text)};
    EXPECT_EQ(view.text().data(), text.data());  // no copy on the way into a read or write
    CodingKey copy = view;
    CodingKey assigned("x");
    assigned = view;
    // view is not used after this move. The key made from it has to own its text as a copy does,
    // although view itself only referred to text.
    CodingKey moved(std::move(view));
    CodingPath path{copy};
    // The new content has the same length, so it fits the existing buffer and the address stays
    // valid. A key that still referred to text would now read as a row of '#' instead of the
    // original name, which is how the loop below tells owned text from borrowed text.
    text.assign(text.size(), '#');
    for (const CodingKey* key : {&copy, &assigned, &moved, &path[0]}) {
        EXPECT_EQ(key->text(), original);
        EXPECT_EQ(key->stringValue(), original);
    }
    // Five characters fit the inline buffer of common std::string implementations, so moving the
    // key also moves the characters to a new address. A key that kept a pointer to its own
    // characters across the move would read the old object.
    CodingKey owned(std::string("owned"), 4);
    CodingKey ownedMoved(std::move(owned));
    EXPECT_EQ(ownedMoved.text(), "owned");
    EXPECT_EQ(ownedMoved.intValue(), 4);
    EXPECT_EQ(ownedMoved, CodingKey(std::string("owned"), 4));
}

TEST(CodingDataTest, KeepsShortDataInlineAndLongDataWhole) {
    const std::vector<std::uint8_t> address{10, 0, 0, 1};
    const std::vector<std::uint8_t> long_(100, 9);
    // The sizes are 4, 100 and 0 bytes, so short, long and empty content all go through
    // construction, copy and move.
    for (const auto& bytes : {address, long_, std::vector<std::uint8_t>{}}) {
        CodingData data(bytes);
        EXPECT_EQ(data.toVector(), bytes);
        CodingData copy = data;
        CodingData moved(std::move(copy));
        EXPECT_EQ(moved, data);
        EXPECT_EQ(moved.size(), bytes.size());
    }
    EXPECT_FALSE(CodingData(address) == CodingData(long_));
}

TEST(CodingKeyTest, PathTextJoinsKeysWithDots) {
    EXPECT_EQ(codingPathText({}), "");
    EXPECT_EQ(codingPathText({CodingKey("payload"), CodingKey::index(0), CodingKey("host")}),
              "payload.0.host");
}

TEST(ScalarKindTest, IntegerTypesMapByWidthAndSignedness) {
    static_assert(scalarKindFor<bool>() == ScalarKind::boolean);
    static_assert(scalarKindFor<signed char>() == ScalarKind::int8);
    static_assert(scalarKindFor<unsigned char>() == ScalarKind::uint8);
    static_assert(scalarKindFor<short>() == ScalarKind::int16);
    static_assert(scalarKindFor<unsigned short>() == ScalarKind::uint16);
    static_assert(scalarKindFor<int>() == ScalarKind::int32);
    static_assert(scalarKindFor<unsigned>() == ScalarKind::uint32);
    // long and long long are distinct types even where both have 64 bits, so each needs its own
    // mapping. Expecting int64 for long ties this check to platforms where long is 64 bits wide.
    static_assert(scalarKindFor<long>() == ScalarKind::int64);
    static_assert(scalarKindFor<long long>() == ScalarKind::int64);
    static_assert(scalarKindFor<unsigned long long>() == ScalarKind::uint64);
    static_assert(scalarKindFor<float>() == ScalarKind::float32);
    static_assert(scalarKindFor<double>() == ScalarKind::float64);
    static_assert(scalarKindFor<std::string>() == ScalarKind::string);
    // Characters and records are not scalars; identifiers and byte data are; text views are
    // written as strings, byte buffers as data.
    static_assert(!CodingScalar<char>);
    static_assert(scalarKindFor<UUID>() == ScalarKind::uuid);
    static_assert(scalarKindFor<CodingData>() == ScalarKind::data);
    static_assert(CodingBytes<std::vector<std::uint8_t>>);
    static_assert(!CodingBytes<std::vector<std::uint16_t>>);
    static_assert(CodingText<const char*>);
    static_assert(CodingText<std::string_view>);

    EXPECT_EQ(scalarKindName(ScalarKind::uint16), "UInt16");
    EXPECT_EQ(scalarKindName(ScalarKind::float32), "Float");
    EXPECT_EQ(scalarKindName(ScalarKind::float64), "Double");
    EXPECT_EQ(scalarKindName(ScalarKind::uuid), "UUID");
    EXPECT_EQ(scalarKindName(ScalarKind::data), "Data");
    // This check stores a long as std::int64_t and the next reads a std::int64_t back as long
    // long. Whichever of the two types std::int64_t names, the pair covers a conversion between
    // distinct types of the same width.
    EXPECT_EQ(std::get<std::int64_t>(toScalar(-5L)), -5);
    EXPECT_EQ(fromScalar<long long>(ScalarValue(std::int64_t{-7})), -7);
}

TEST(CodingErrorTest, DecodingErrorsCarryKindTypeKeyAndContext) {
    CodingPath path{CodingKey("flow"), CodingKey("status")};
    auto mismatch = DecodingError::typeMismatch("Int32", {path, "Type mismatch."});
    EXPECT_EQ(mismatch.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(mismatch.type(), "Int32");
    EXPECT_EQ(mismatch.codingPath(), path);
    EXPECT_EQ(mismatch.debugDescription(), "Type mismatch.");
    EXPECT_FALSE(mismatch.context().underlyingError);
    EXPECT_STREQ(mismatch.what(),
                 "typeMismatch(Int32, codingPath: \"flow.status\", debugDescription: \"Type mismatch.\")");

    auto missing = DecodingError::keyNotFound(CodingKey("verdict"), {path, "Could not find key verdict"});
    EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
    ASSERT_TRUE(missing.key());
    EXPECT_EQ(missing.key()->stringValue(), "verdict");
    EXPECT_NE(std::string(missing.what()).find("Could not find key verdict"), std::string::npos);

    // This kind concerns the data rather than one type or one key, so type() is empty and key()
    // tests false. Callers have to check key() before dereferencing it.
    auto corrupt = DecodingError::dataCorrupted({{}, "Reached end of unkeyed container."});
    EXPECT_EQ(corrupt.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_TRUE(corrupt.type().empty());
    EXPECT_FALSE(corrupt.key());
    EXPECT_EQ(decodingErrorKindName(DecodingError::Kind::valueNotFound), "valueNotFound");
}

TEST(CodingErrorTest, EncodingErrorCarriesTheValue) {
    auto error = EncodingError::invalidValue("Payload", {{CodingKey("payload")}, "Invalid payload type"});
    EXPECT_EQ(error.kind(), EncodingError::Kind::invalidValue);
    EXPECT_EQ(error.value(), "Payload");
    EXPECT_EQ(error.debugDescription(), "Invalid payload type");
    EXPECT_STREQ(
        error.what(),
        "invalidValue(Payload, codingPath: \"payload\", debugDescription: \"Invalid payload type\")");
}

TEST(CodingErrorTest, GenericRawValueTextNamesTypeKindAndValue) {
    // The enum's name appears here without its namespaces, whereas codingTypeName in the test
    // below returns it fully qualified.
    EXPECT_EQ(invalidRawValueText(typeid(Direction), ScalarKind::int32, "5"),
              "Cannot initialize Direction from invalid Int32 value 5");
}

TEST(CodingTypeNameTest, DemanglesTypeNames) {
    EXPECT_EQ(codingTypeName(typeid(Direction)), "kestovar::(anonymous namespace)::Direction");
    EXPECT_EQ(codingTypeName(typeid(UUID)), "kestovar::UUID");
}

// A keyed container over one scalar entry "v", for coders that implement only the required reads:
// the containers' typed reads go through decodeScalar and the containsValue default.
class OneEntryKeyed final : public KeyedDecodingContainerImpl {
  public:
    explicit OneEntryKeyed(std::optional<ScalarValue> value) : value_(std::move(value)) {}
    const CodingPath& codingPath() const override { return path_; }
    std::vector<CodingKey> allKeys() const override { return {}; }
    bool contains(const CodingKey& key) const override { return key.text() == "v" && value_.has_value(); }
    bool decodeNil(const CodingKey& key) override {
        if (!contains(key)) throw DecodingError::keyNotFound(key, {path_, "missing"});
        return false;
    }
    // Hands back what it holds, whatever was asked for (a coder breaking its word).
    ScalarValue decodeScalar(const CodingKey& key, ScalarKind) override {
        if (!contains(key)) throw DecodingError::keyNotFound(key, {path_, "missing"});
        // Returns a copy, so the same entry can be read again and again, as the tests below do.
        return *value_;
    }
    // The nested and super reads throw std::logic_error, a type the tests below do not expect, so
    // a scalar read that strayed into one of them would fail its test.
    void decodeNested(const CodingKey&, const DecodeFn&) override { throw std::logic_error("nested"); }
    KeyedDecodingContainer nestedContainer(const CodingKey&) override { throw std::logic_error("nested"); }
    UnkeyedDecodingContainer nestedUnkeyedContainer(const CodingKey&) override { throw std::logic_error("nested"); }
    std::shared_ptr<Decoder> superDecoder() override { throw std::logic_error("super"); }
    std::shared_ptr<Decoder> superDecoder(const CodingKey&) override { throw std::logic_error("super"); }

  private:
    // Empty means the coder holds no entry at all, in which case even "v" is reported as not
    // found.
    std::optional<ScalarValue> value_;
    CodingPath path_;
};

TEST(KeyedDecodingContainerTest, TypedReadsOfAPlainCoderGoThroughItsScalars) {
    KeyedDecodingContainer c(std::make_shared<OneEntryKeyed>(ScalarValue(std::int64_t{-7})));
    EXPECT_EQ(c.decode<std::int64_t>("v"), -7);
    EXPECT_EQ(c.decodeIfPresent<std::int64_t>("v"), -7);
    EXPECT_EQ(c.decodeIfPresent<std::int64_t>("w"), std::nullopt);
    EXPECT_THROW(c.decode<std::int64_t>("w"), DecodingError);

    KeyedDecodingContainer text(std::make_shared<OneEntryKeyed>(ScalarValue(std::string("a longer text than SSO holds"))));
    EXPECT_EQ(text.decode<std::string>("v"), "a longer text than SSO holds");
}

// A value of another kind than the one asked for is refused as std::get refuses it: nothing is
// written into a smaller value's storage.
TEST(KeyedDecodingContainerTest, AScalarOfAnotherKindIsRefusedNotStored) {
    // 2^40 is 1099511627776, far beyond std::int8_t. The refusal rests on the stored alternative
    // and not on the size of the number: the value is not narrowed to the requested type, and the
    // last line shows that the three refused reads leave the entry readable.
    KeyedDecodingContainer c(std::make_shared<OneEntryKeyed>(ScalarValue(std::int64_t{1} << 40)));
    EXPECT_THROW(c.decode<std::int8_t>("v"), std::bad_variant_access);
    EXPECT_THROW(c.decode<bool>("v"), std::bad_variant_access);
    EXPECT_THROW(c.decode<UUID>("v"), std::bad_variant_access);
    EXPECT_EQ(c.decode<std::int64_t>("v"), std::int64_t{1} << 40);
}

TEST(ClosedRangeTest, ContainsBothBounds) {
    ClosedRange<std::uint16_t> range{80, 443};
    EXPECT_TRUE(range.contains(80));
    EXPECT_TRUE(range.contains(443));
    EXPECT_FALSE(range.contains(79));
    EXPECT_FALSE(range.contains(444));
}

}  // namespace
}  // namespace kestovar
