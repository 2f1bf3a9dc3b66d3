/*
 * Exercises XPCObject, a handle to a typed value that may be a scalar, a container or an endpoint.
 * Copying a handle shares the object behind it, and several tests depend on that: a child changed
 * after it was placed is seen through its parent, and an endpoint's descriptor stays open until
 * the last handle goes. Wrong use comes in two kinds: reading a value as another type gives a zero
 * value, while changing or listing the wrong kind of object throws std::logic_error. The tests
 * share no state, and the one about process exit runs its body in a process of its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/xpc/XPCObject.h"

namespace kestovar {
namespace {

TEST(XPCObjectTest, ScalarsKeepTypeAndValue) {
    EXPECT_EQ(XPCObject().type(), XPCType::null);
    EXPECT_EQ(XPCObject::boolean(true).type(), XPCType::boolean);
    EXPECT_TRUE(XPCObject::boolean(true).boolValue());
    EXPECT_EQ(XPCObject::int64(-1).int64Value(), -1);
    EXPECT_EQ(XPCObject::uint64(UINT64_MAX).uint64Value(), UINT64_MAX);
    EXPECT_EQ(XPCObject::float64(0.5).doubleValue(), 0.5);
    EXPECT_EQ(XPCObject::string("text").stringValue(), "text");
    EXPECT_EQ(XPCObject::data({1, 2, 3}).dataValue(), (std::vector<std::uint8_t>{1, 2, 3}));
    UUID id = UUID::random();
    EXPECT_EQ(XPCObject::uuid(id).uuidValue(), id);
    EXPECT_EQ(XPCObject::date(Date::sinceReferenceDate(12.5)).dateValue(), Date::sinceReferenceDate(12.5));
    EXPECT_EQ(xpcTypeName(XPCType::float64), "double");
}

// Readers do not convert: the string "1" reads as 0, not 1, and the number 5 reads as empty text.
// For an endpoint the zero value is -1, since 0 is a valid descriptor number.
TEST(XPCObjectTest, ReadingAnotherTypeGivesTheZeroValue) {
    XPCObject text = XPCObject::string("1");
    EXPECT_EQ(text.int64Value(), 0);
    EXPECT_EQ(text.uint64Value(), 0u);
    EXPECT_FALSE(text.boolValue());
    EXPECT_EQ(XPCObject::int64(5).stringValue(), "");
    EXPECT_EQ(XPCObject::int64(5).count(), 0u);
    EXPECT_EQ(XPCObject::int64(5).endpointDescriptor(), -1);
}

// Null, true and false are each one shared object, so identity holds between separate calls. Other
// scalars get a new object per call: two int64(1) are equal but not the same object.
TEST(XPCObjectTest, NullTrueAndFalseAreSingleObjects) {
    EXPECT_TRUE(XPCObject::null().isSameObject(XPCObject()));
    EXPECT_TRUE(XPCObject::boolean(true).isSameObject(XPCObject::boolean(true)));
    EXPECT_FALSE(XPCObject::boolean(true).isSameObject(XPCObject::boolean(false)));
    EXPECT_FALSE(XPCObject::int64(1).isSameObject(XPCObject::int64(1)));
}

// The transport's threads make and drop objects while the process exits. A handler registered before the
// shared objects were first made runs after the statics are destroyed, as such a thread would.
void useSharedObjectsAtExit() {
    auto null = XPCObject::null();
    auto yes = XPCObject::boolean(true);
    // The mismatched reads matter as much as the plain ones: an int64 read as text and a null read
    // as data must still give empty results this late in the exit.
    bool sound = null.type() == XPCType::null && yes.boolValue() && XPCObject::int64(1).stringValue().empty() &&
                 XPCObject::null().dataValue().empty();
    // _Exit ends the process at once, without running further handlers, and the code 3 makes the
    // ExitedWithCode(0) check of the parent fail.
    if (!sound) std::_Exit(3);
}

// Exit handlers and static destructors run in reverse order of registration. The handler is
// therefore registered first, and the calls after it create the shared objects; anything they
// registered for destruction is gone by the time the handler runs. Moving atexit below those calls
// would reverse the order and leave nothing tested.
TEST(XPCObjectTest, SharedObjectsOutliveTheStaticsAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing has made them yet
    EXPECT_EXIT(
        {
            std::atexit(useSharedObjectsAtExit);
            EXPECT_TRUE(XPCObject::null().isSameObject(XPCObject::null()));
            EXPECT_TRUE(XPCObject::boolean(true).boolValue());
            EXPECT_TRUE(XPCObject::int64(1).stringValue().empty());
            EXPECT_TRUE(XPCObject::null().dataValue().empty());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XPCObjectTest, TextAndEntryNamesAreCutAtTheFirstNul) {
    using namespace std::string_literals;
    // The s suffix keeps all five characters, NUL included. A plain literal would already end at
    // the NUL when turned into a string, and the cut would not be exercised.
    EXPECT_EQ(XPCObject::string("ab\0cd"s).stringValue(), "ab");
    XPCObject d = XPCObject::dictionary();
    d.set("key\0tail"s, XPCObject::int64(1));
    ASSERT_EQ(d.count(), 1u);
    EXPECT_EQ(d.entries()[0].first, "key");
    EXPECT_TRUE(d.get("key"));
    EXPECT_TRUE(d.get("key\0other"s));  // a lookup is cut the same way
}

TEST(XPCObjectTest, DictionarySetReplacesInPlaceAndKeepsOrder) {
    XPCObject d = XPCObject::dictionary();
    d.set("b", XPCObject::int64(1));
    d.set("a", XPCObject::int64(2));
    // The new value may be of another type. The entry keeps its first position, so "b" stays ahead
    // of "a".
    d.set("b", XPCObject::string("x"));
    ASSERT_EQ(d.count(), 2u);
    EXPECT_EQ(d.entries()[0].first, "b");
    EXPECT_EQ(d.entries()[0].second.stringValue(), "x");
    EXPECT_EQ(d.entries()[1].first, "a");
    EXPECT_FALSE(d.get("c"));

    // The result of remove tells whether an entry was there, so the second call gives false. The
    // entries behind it move up: "a" is then at 0 and a new "c" lands at 1.
    EXPECT_TRUE(d.remove("b"));
    EXPECT_FALSE(d.remove("b"));
    ASSERT_EQ(d.count(), 1u);
    EXPECT_EQ(d.get("a")->int64Value(), 2);
    // An entry holding null is still an entry: get finds it and gives a null object, whereas a
    // missing name gives an empty result.
    d.set("c", XPCObject::null());
    EXPECT_EQ(d.entries()[1].first, "c");
    EXPECT_TRUE(d.get("c")->isNull());
}

TEST(XPCObjectTest, NestedContainersAreSharedWithTheirParent) {
    XPCObject parent = XPCObject::dictionary();
    XPCObject child = XPCObject::array();
    parent.set("list", child);
    child.append(XPCObject::int64(7));  // written after placing it
    EXPECT_EQ(parent.get("list")->count(), 1u);
    EXPECT_EQ(parent.get("list")->at(0).int64Value(), 7);

    // The copy has its own list, so the append that follows leaves it at one element while the
    // parent, still sharing child, shows two.
    XPCObject copy = parent.deepCopy();
    child.append(XPCObject::int64(8));
    EXPECT_EQ(copy.get("list")->count(), 1u);
    EXPECT_EQ(parent.get("list")->count(), 2u);
}

TEST(XPCObjectTest, ArraySetAtReplacesAnElement) {
    XPCObject a = XPCObject::array({XPCObject::null(), XPCObject::int64(1)});
    a.setAt(0, XPCObject::string("first"));
    EXPECT_EQ(a.at(0).stringValue(), "first");
    // With two elements, index 2 is the first one past the end. setAt does not grow the array;
    // append is the way to do that.
    EXPECT_THROW(a.setAt(2, XPCObject()), std::logic_error);
    EXPECT_THROW(a.at(2), std::logic_error);
}

TEST(XPCObjectTest, MisuseIsRefusedWithoutHarm) {
    XPCObject number = XPCObject::int64(1);
    EXPECT_THROW(number.append(XPCObject()), std::logic_error);
    EXPECT_THROW(number.set("a", XPCObject()), std::logic_error);
    EXPECT_THROW(number.entries(), std::logic_error);
    EXPECT_THROW(XPCObject::dictionary().elements(), std::logic_error);

    // A container placed inside itself, directly or further down, would never be freed.
    XPCObject outer = XPCObject::dictionary();
    XPCObject inner = XPCObject::array();
    outer.set("inner", inner);
    // The second attempt is the indirect case: inner already sits in outer, so placing outer in
    // inner would close the loop outer, inner, outer. The counts below show that a refused call
    // leaves its container unchanged.
    EXPECT_THROW(outer.set("self", outer), std::logic_error);
    EXPECT_THROW(inner.append(outer), std::logic_error);
    EXPECT_THROW(inner.append(inner), std::logic_error);
    EXPECT_EQ(inner.count(), 0u);
    EXPECT_EQ(outer.count(), 1u);
    // The same container twice in one tree is fine (no cycle).
    XPCObject shared = XPCObject::array();
    // Sharing without a loop is allowed, which brings outer to three entries: "inner", "a" and
    // "b".
    outer.set("a", shared);
    outer.set("b", shared);
    EXPECT_EQ(outer.count(), 3u);
}

TEST(XPCObjectTest, EqualityIsStructural) {
    auto make = [](std::int64_t v) {
        XPCObject d = XPCObject::dictionary();
        d.set("n", XPCObject::int64(v));
        d.set("list", XPCObject::array({XPCObject::string("a"), XPCObject::null()}));
        return d;
    };
    EXPECT_EQ(make(1), make(1));
    EXPECT_NE(make(1), make(2));
    EXPECT_NE(XPCObject::int64(1), XPCObject::uint64(1));  // signedness is part of the value
    // Double values do not follow the == of the language, where 0.0 equals -0.0 and NaN differs
    // from itself. Here both answers are the other way round, so an object holding NaN still
    // equals its copy.
    EXPECT_NE(XPCObject::float64(0.0), XPCObject::float64(-0.0));
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(XPCObject::float64(nan), XPCObject::float64(nan));

    XPCObject ab = XPCObject::dictionary();
    ab.set("a", XPCObject::int64(1));
    ab.set("b", XPCObject::int64(2));
    XPCObject ba = XPCObject::dictionary();
    ba.set("b", XPCObject::int64(2));
    ba.set("a", XPCObject::int64(1));
    EXPECT_EQ(ab, ba);  // entry order does not count
}

TEST(XPCObjectTest, EndpointOwnsItsDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    {
        XPCObject endpoint = XPCObject::endpoint(FileDescriptor(fds[0]));
        EXPECT_EQ(endpoint.type(), XPCType::endpoint);
        // The same number comes back, so the endpoint takes over the descriptor it is given
        // instead of duplicating it. The test must not close fds[0] itself.
        EXPECT_EQ(endpoint.endpointDescriptor(), fds[0]);
        XPCObject copy = endpoint;  // shares the descriptor
        EXPECT_EQ(copy, endpoint);
        EXPECT_NE(XPCObject::endpoint(FileDescriptor()), endpoint);
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    }
    // F_GETFD fails on a closed number. Nothing may open a descriptor between the end of the block
    // and this check, because the system could hand out the same number again.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed with the last reference
}

TEST(XPCObjectTest, DescriptionShowsTheTree) {
    XPCObject d = XPCObject::dictionary();
    // The quote inside the text comes out escaped, so it cannot be taken for the end of the
    // string.
    d.set("name", XPCObject::string("a\"b"));
    d.set("list", XPCObject::array({XPCObject::int64(-1), XPCObject::uint64(2), XPCObject::boolean(true)}));
    EXPECT_EQ(
        d.description(),
        "<dictionary: {\"name\": <string: \"a\\\"b\">, \"list\": <array: [<int64: -1>, <uint64: 2>, <bool: "
        "true>]>}>");
}

TEST(XPCObjectTest, DescriptionOfAHugeMessageIsCut) {
    const std::size_t limit = XPCObject::kXPCDescriptionLimit;
    const std::string_view mark = XPCObject::kXPCDescriptionCutMark;
    XPCObject big = XPCObject::dictionary();
    // The values alone make up 20000 * 100 = 2000000 characters. All of the text is ASCII, so the
    // cut has no character to spare and falls exactly on the limit; the mark is added on top of
    // it.
    for (int i = 0; i < 20000; ++i) big.set("key" + std::to_string(i), XPCObject::string(std::string(100, 'x')));
    const std::string text = big.description();
    EXPECT_EQ(text.size(), limit + mark.size());
    EXPECT_TRUE(text.ends_with(mark));
    EXPECT_TRUE(text.starts_with("<dictionary: {\"key0\": <string: \"xxx"));

    // One long string alike; the cut never splits a character.
    const std::string accents = [] {
        std::string t;
        // These two bytes are one character in UTF-8, so a cut after the first would leave broken
        // text.
        for (int i = 0; i < 5000; ++i) t += "\xC3\xA9";
        return t;
    }();
    // The opening <string: " takes 10 bytes, so two-byte characters end at even sizes. A cut of 20
    // or 22 is used in full, while 21 keeps 20 bytes and 23 keeps 22. That is why one byte less
    // than the cut is accepted, and why the last byte kept must be the second of a pair.
    for (std::size_t cut : {20u, 21u, 22u, 23u}) {
        const std::string shown = XPCObject::string(accents).description(cut);
        ASSERT_TRUE(shown.ends_with(mark)) << cut;
        const std::string kept = shown.substr(0, shown.size() - mark.size());
        EXPECT_LE(kept.size(), cut);
        EXPECT_GE(kept.size(), cut - 1);
        EXPECT_EQ(static_cast<unsigned char>(kept.back()), 0xA9) << cut;
    }

    // What fits stays whole and unmarked.
    EXPECT_EQ(XPCObject::int64(1).description(), "<int64: 1>");
    // The wrapping around a string takes 12 bytes: 10 before the text and 2 after it. With limit -
    // 12 characters the result is exactly the limit and stays whole; one more character is enough
    // to have it cut.
    const std::string exact = XPCObject::string(std::string(limit - 12, 'y')).description();
    EXPECT_EQ(exact.size(), limit);
    EXPECT_FALSE(exact.ends_with(mark));
    EXPECT_TRUE(XPCObject::string(std::string(limit - 11, 'y')).description().ends_with(mark));
}

}  // namespace
}  // namespace kestovar
