/*
 * Checks how version texts are parsed, printed, ordered and coded. Parsing is lenient: text is cut
 * into pieces, the first three become numbers, the fourth is the release, and an unreadable number
 * becomes 0 without an error. Tables of cases cover parsing and ordering, and LogCapture shows
 * when a warning is or is not logged. Two small coders that carry one scalar value let the coding
 * test see exactly what a Version writes and feed it chosen input.
 */
#include "shared/util/Version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/coding/Coding.h"
#include "platform/log/Log.h"

namespace kestovar {

// GoogleTest finds this by argument-dependent lookup, so it must stand in Version's own namespace,
// outside the unnamed one. Failed comparisons then print the version as text.
void PrintTo(const Version& v, std::ostream* out) { *out << v.description(); }

namespace {

TEST(Version, ParsesPiecesSplitAtPointsAndHyphens) {
    // Empty pieces keep their place: "1..3" gives 1, 0, 3, and "1.2.3--x" has an empty fourth
    // piece, so the release is empty and "x" is dropped as the fifth. A number one above INT64_MAX
    // does not fit and becomes 0.
    struct Case {
        const char* text;
        std::int64_t major, minor, patch;
        const char* release;
    } cases[] = {
        {"2.1.3", 2, 1, 3, ""},
        {"2.1", 2, 1, 0, ""},
        {"2.1.3-beta", 2, 1, 3, "beta"},
        {"2.1.3-beta.2", 2, 1, 3, "beta"},  // the fifth piece is dropped
        {"2.1-beta", 2, 1, 0, ""},          // "beta" stands in the patch place
        {"1.2.3.4", 1, 2, 3, "4"},
        {"+1.2.3", 1, 2, 3, ""},
        {"1..3", 1, 0, 3, ""},
        {"1.2.3-", 1, 2, 3, ""},
        {"1.2.3--x", 1, 2, 3, ""},
        {"-1.2.3", 0, 1, 2, "3"},  // a leading hyphen is a separator, not a sign
        {"1.+-2.3", 1, 0, 2, "3"},  // "+" alone is no number
        {"1.2a.3", 1, 0, 3, ""},
        {"9223372036854775807.0.0", INT64_MAX, 0, 0, ""},
        {"9223372036854775808.1.1", 0, 1, 1, ""},
        {" 1.2.3", 0, 2, 3, ""},
        {"", 0, 0, 0, ""},
        {"abc", 0, 0, 0, ""},
        {"6.1.0-18-amd64", 6, 1, 0, "18"},
    };
    // Created before the parsing starts, so that anything logged for any of the cases would be
    // caught.
    LogCapture capture;
    for (const auto& c : cases) {
        Version v = Version::parse(c.text);
        EXPECT_EQ(v, Version(c.major, c.minor, c.patch, c.release)) << c.text << " gave " << v.description();
    }
    // Unreadable pieces are not worth a message.
    EXPECT_TRUE(capture.records().empty());
}

TEST(Version, AbsentTextWarnsAndGivesZero) {
    LogCapture capture;
    EXPECT_EQ(Version::parse(std::nullopt), Version::zero());
    EXPECT_TRUE(capture.contains("Warning: Version string could not be parsed, defaulting to 0.0.0"));
    EXPECT_EQ(Version::parse("0.0"), Version::zero());
    // Comparing addresses shows that zero() returns the same object on every call, not a fresh
    // copy.
    EXPECT_EQ(&Version::zero(), &Version::zero());
}

TEST(Version, Description) {
    EXPECT_EQ(Version().description(), "0.0.0");
    EXPECT_EQ(Version(1, 10, 2).description(), "1.10.2");
    EXPECT_EQ(Version(3, 0, 1, "rc").toString(), "3.0.1-rc");
    EXPECT_EQ(Version::fromString("3.0.1-rc").toString(), "3.0.1-rc");
}

TEST(Version, OrdersNumbersThenReleases) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"1.2.0", "1.3.0", true},
        {"1.3.0", "1.2.0", false},
        {"1.9.0", "1.10.0", true},  // numeric, not textual
        {"2.0.0", "10.0.0", true},
        {"1.0.0-beta", "1.0.0", true},
        {"1.0.0", "1.0.0-beta", false},
        {"1.0.0-alpha", "1.0.0-beta", true},
        {"1.0.0-beta", "1.0.0-beta", false},
        {"1.0.0", "1.0.0", false},
        {"1.0.1-beta", "1.0.0", false},
    };
    // Each row checks four operators against one expectation. When less is false, a may be equal
    // or greater, so a >= b and b <= a must hold, which the rows with equal versions rely on.
    for (const auto& c : cases) {
        Version a(c.a), b(c.b);
        EXPECT_EQ(a < b, c.less) << c.a << " < " << c.b;
        EXPECT_EQ(b > a, c.less) << c.b << " > " << c.a;
        EXPECT_EQ(a >= b, !c.less) << c.a << " >= " << c.b;
        EXPECT_EQ(b <= a, !c.less) << c.b << " <= " << c.a;
    }
    EXPECT_FALSE(Version("1.2.0") == Version("1.3.0"));
    EXPECT_TRUE(Version("1.2.0") != Version("1.3.0"));
    EXPECT_TRUE(Version("1.0.0-beta") != Version("1.0.0"));
    EXPECT_TRUE(Version("1.10.0") > Version("1.9.0"));
}

TEST(Version, OperatingSystemVersionComesFromTheKernelRelease) {
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    Version expected = Version::parse(name.release);
    const Version& os = Version::operatingSystem();
    // The release part is left out on purpose: a kernel release such as "6.1.0-18-amd64" parses
    // with release "18", but the system version is 6.1.0.
    EXPECT_EQ(os, Version(expected.major(), expected.minor(), expected.patch()));
    EXPECT_TRUE(os.release().empty());
    EXPECT_GT(os.major(), 0);
}

// The test's main bundle is the sample bundle (see CMakeLists).
TEST(Version, ApplicationVersionIsTheMainBundlesShortVersion) {
    EXPECT_EQ(Version::applicationVersion(), Version(2, 1, 3, "beta"));
}

// Coders of one scalar value: enough for values that code as a single value.
class ScalarEncoder : public Encoder {
public:
    // Empty until something has been encoded, so a test can tell "nothing written" from a value.
    const std::optional<ScalarValue>& value() const { return value_; }
    const CodingPath& codingPath() const override { return path_; }
    CodingUserInfo& userInfo() override { return info_; }
    // Asking for any shape other than a single value throws, so a Version that coded itself as an
    // object or a list would fail the test.
    KeyedEncodingContainer container() override { throw std::logic_error("keyed"); }
    UnkeyedEncodingContainer unkeyedContainer() override { throw std::logic_error("unkeyed"); }
    SingleValueEncodingContainer singleValueContainer() override {
        // The container refers back to this encoder and writes into it, so the encoder must
        // outlive the container.
        return SingleValueEncodingContainer(std::make_shared<Impl>(*this));
    }

private:
    struct Impl : SingleValueEncodingContainerImpl {
        explicit Impl(ScalarEncoder& owner) : owner(owner) {}
        ScalarEncoder& owner;
        const CodingPath& codingPath() const override { return owner.path_; }
        void encodeNil() override { throw std::logic_error("nil"); }
        void encodeScalar(ScalarValue value) override { owner.value_ = std::move(value); }
        void encodeNested(EncodeRef, const std::type_info&) override { throw std::logic_error("nested"); }
    };
    std::optional<ScalarValue> value_;
    CodingPath path_;
    CodingUserInfo info_;
};

class ScalarDecoder : public Decoder {
public:
    explicit ScalarDecoder(ScalarValue value) : value_(std::move(value)) {}
    const CodingPath& codingPath() const override { return path_; }
    CodingUserInfo& userInfo() override { return info_; }
    KeyedDecodingContainer container() override { throw std::logic_error("keyed"); }
    UnkeyedDecodingContainer unkeyedContainer() override { throw std::logic_error("unkeyed"); }
    SingleValueDecodingContainer singleValueContainer() override {
        return SingleValueDecodingContainer(std::make_shared<Impl>(*this));
    }

private:
    struct Impl : SingleValueDecodingContainerImpl {
        explicit Impl(ScalarDecoder& owner) : owner(owner) {}
        ScalarDecoder& owner;
        const CodingPath& codingPath() const override { return owner.path_; }
        bool decodeNil() override { return false; }
        // The kind must match exactly, with no conversion: a stored integer asked for as a string
        // is a type mismatch.
        ScalarValue decodeScalar(ScalarKind kind) override {
            if (scalarKindOf(owner.value_) != kind)
                throw DecodingError::typeMismatch("scalar", CodingErrorContext(owner.path_, "wrong kind"));
            return owner.value_;
        }
        void decodeNested(const DecodeFn&) override { throw std::logic_error("nested"); }
    };
    ScalarValue value_;
    CodingPath path_;
    CodingUserInfo info_;
};

TEST(Version, CodesAsItsText) {
    ScalarEncoder encoded;
    Version original("3.0.1-rc");
    original.encode(encoded);
    ASSERT_TRUE(encoded.value());
    ASSERT_TRUE(std::holds_alternative<std::string>(*encoded.value()));
    EXPECT_EQ(std::get<std::string>(*encoded.value()), "3.0.1-rc");

    ScalarDecoder decoder(*encoded.value());
    EXPECT_EQ(Version(static_cast<Decoder&>(decoder)), original);

    ScalarDecoder notText(ScalarValue(std::in_place_type<std::int64_t>, 3));
    // The cast also keeps this an expression: the bare statement Version(notText) would declare a
    // new variable named notText and decode nothing.
    EXPECT_THROW(Version(static_cast<Decoder&>(notText)), DecodingError);
    ScalarDecoder anyText(ScalarValue(std::string("not a version")));
    // Text of the right kind is never rejected: its one piece is no number, so the result is
    // 0.0.0, not an error.
    EXPECT_EQ(Version(static_cast<Decoder&>(anyText)), Version::zero());
}

}  // namespace
}  // namespace kestovar
