/*
 * Checks which XPC object tree XPCEncoder builds for a value, which coding paths the value sees on
 * the way and which errors come out. Many tests pass a lambda to encodeProbe, which wraps it in a
 * Probe so that it receives the live Encoder, asks for containers and writes; the finished tree is
 * then compared with hand-built XPCObjects. Tests that need the encoder's own state, such as what
 * remains after a failure, create an XPCEncoder and question it directly. Failures arrive as
 * exceptions: EncodingError for a value that cannot be encoded, CodingUsageError for container
 * requests that contradict each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "messaging/coder/XPCEncoder.h"
#include "tests/messaging/coder/CoderTestHelpers.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::texts;
using coder_test::Probe;

// The body is taken by value and moved into the Probe, so a temporary lambda will do. Exceptions
// from the body are not caught here, which lets a test examine what the encoder made of them.
XPCObject encodeProbe(std::function<void(Encoder&)> body) {
    return XPCEncoder::encode(Probe{std::move(body)});
}

TEST(XPCEncoderTest, ScalarsMapOntoXPCObjectsBySignedness) {
    XPCObject d = encodeProbe([](Encoder& e) {
        auto c = e.container();
        c.encode(true, "bool");
        c.encode(std::int8_t{-1}, "int8");
        c.encode(std::int16_t{-2}, "int16");
        c.encode(std::int32_t{-3}, "int32");
        c.encode(std::int64_t{INT64_MIN}, "int64");
        // C++ keeps long and long long distinct even at equal width, and std::int64_t names just
        // one of them, so a plain long is tried separately.
        c.encode(-5L, "word");
        c.encode(std::uint8_t{255}, "uint8");
        c.encode(std::uint16_t{65535}, "uint16");
        c.encode(std::uint32_t{4000000000u}, "uint32");
        c.encode(std::uint64_t{UINT64_MAX}, "uint64");
        c.encode(0.1f, "float");
        c.encode(0.1, "double");
        c.encode(std::string("text"), "string");
        // By C++ overload ranking a const char* converts to bool ahead of std::string. The row for
        // this key expects text, so a literal must not end up as a boolean.
        c.encode("literal", "literal");
        c.encodeNil("nil");
    });
    struct Row {
        const char* key;
        XPCObject expected;
    };
    const std::vector<Row> rows = {
        {"bool", XPCObject::boolean(true)},
        {"int8", XPCObject::int64(-1)},  // sign-extended
        {"int16", XPCObject::int64(-2)},
        {"int32", XPCObject::int64(-3)},
        {"int64", XPCObject::int64(INT64_MIN)},
        {"word", XPCObject::int64(-5)},
        {"uint8", XPCObject::uint64(255)},  // zero-extended
        {"uint16", XPCObject::uint64(65535)},
        {"uint32", XPCObject::uint64(4000000000u)},
        {"uint64", XPCObject::uint64(UINT64_MAX)},
        {"float", XPCObject::float64(0.100000001490116119384765625)},  // widened exactly
        {"double", XPCObject::float64(0.1)},
        {"string", XPCObject::string("text")},
        {"literal", XPCObject::string("literal")},
        {"nil", XPCObject::null()},
    };
    // Comparing the sizes first catches an entry that no row names; the loop below would pass over
    // it.
    ASSERT_EQ(d.count(), rows.size());
    for (const auto& row : rows) {
        auto got = d.get(row.key);
        ASSERT_TRUE(got) << row.key;
        EXPECT_EQ(*got, row.expected) << row.key;
    }
    // Identity, not just equality: booleans and null are shared objects, so the encoder must hand
    // out the same instance as the factory.
    EXPECT_TRUE(d.get("bool")->isSameObject(XPCObject::boolean(true)));
    EXPECT_TRUE(d.get("nil")->isSameObject(XPCObject::null()));
}

TEST(XPCEncoderTest, TopLevelKinds) {
    EXPECT_EQ(XPCEncoder::encode(std::int32_t{7}), XPCObject::int64(7));
    EXPECT_EQ(XPCEncoder::encode(std::string("x")), XPCObject::string("x"));
    EXPECT_EQ(XPCEncoder::encode(std::vector<int>{}), XPCObject::array());
    // Requesting the container is enough to create the dictionary, even if nothing is written to
    // it. A body that requests nothing ends in an EncodingError instead.
    EXPECT_EQ(encodeProbe([](Encoder& e) { e.container(); }),
              XPCObject::dictionary());  // record without fields
    // An absent optional writes an explicit null, so it counts as a value and does not fail as an
    // empty one.
    EXPECT_EQ(XPCEncoder::encode(std::optional<int>()), XPCObject::null());
}

TEST(XPCEncoderTest, TextAndKeysAreCutAtNul) {
    using namespace std::string_literals;
    XPCObject d = encodeProbe([](Encoder& e) {
        auto c = e.container();
        // The s suffix keeps the bytes behind the NUL in the std::string. A plain literal would
        // lose them on conversion, and the cut would no longer be the encoder's work.
        c.encode("ab\0cd"s, "text");
        c.encode(1, CodingKey("key\0tail"s));
    });
    EXPECT_EQ(d.get("text")->stringValue(), "ab");
    // Reads the name by position: "text" was written first, so the shortened key stands at index
    // 1.
    EXPECT_EQ(d.entries()[1].first, "key");
}

TEST(XPCEncoderTest, WritingAKeyAgainReplacesTheEntry) {
    XPCObject d = encodeProbe([](Encoder& e) {
        auto c = e.container();
        c.encode(1, "a");
        // The second write also changes the type, from integer to string, so the old object has to
        // be replaced as a whole.
        c.encode(std::string("second"), "a");
    });
    ASSERT_EQ(d.count(), 1u);
    EXPECT_EQ(*d.get("a"), XPCObject::string("second"));
}

TEST(XPCEncoderTest, NestedContainersWriteIntoTheirParent) {
    XPCObject d = encodeProbe([](Encoder& e) {
        auto c = e.container();
        auto inner = c.nestedContainer("inner");
        auto list = c.nestedUnkeyedContainer("list");
        inner.encode(std::uint8_t{1}, "later");  // after the nested container was stored
        list.encode(2);
        auto deeper = list.nestedUnkeyedContainer();
        deeper.encode(true);
        list.nestedContainer().encode(3, "x");
        // Three elements have been appended by now: the number 2, the array holding true and the
        // dictionary holding x. The nested containers count as soon as they are requested.
        EXPECT_EQ(list.count(), 3);
        EXPECT_TRUE(inner.codingPath().empty());  // a nested container shares the encoder's path
    });
    EXPECT_EQ(*d.get("inner")->get("later"), XPCObject::uint64(1));
    XPCObject list = *d.get("list");
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(list.at(0), XPCObject::int64(2));
    EXPECT_EQ(list.at(1), XPCObject::array({XPCObject::boolean(true)}));
    EXPECT_EQ(*list.at(2).get("x"), XPCObject::int64(3));
}

TEST(XPCEncoderTest, RepeatedRequestsOfOneKindShareTheTopLevel) {
    XPCObject d = encodeProbe([](Encoder& e) {
        // Both calls return a container over the same dictionary, so "b" joins "a" rather than
        // starting afresh.
        e.container().encode(1, "a");
        e.container().encode(2, "b");
    });
    EXPECT_EQ(d.count(), 2u);
    XPCObject a = encodeProbe([](Encoder& e) {
        e.unkeyedContainer().encode(1);
        e.unkeyedContainer().encode(2);
    });
    EXPECT_EQ(a, XPCObject::array({XPCObject::int64(1), XPCObject::int64(2)}));
    XPCObject single = encodeProbe([](Encoder& e) {
        // The container is kept in a variable because a second request for a single-value
        // container is a usage error. Writing twice through the one container is allowed, and the
        // later value wins.
        auto c = e.singleValueContainer();
        c.encode(1);
        c.encode(std::string("second"));
    });
    EXPECT_EQ(single, XPCObject::string("second"));
}

TEST(XPCEncoderTest, CodingPathGrowsPerEntryAndElement) {
    std::vector<std::vector<std::string>> seen;
    // Notes the path on entry, then writes null so that the probe leaves a value behind; the list
    // count of 2 at the end includes these nulls.
    auto record = [&seen](Encoder& e) {
        seen.push_back(texts(e.codingPath()));
        e.singleValueContainer().encodeNil();
    };
    XPCObject result = encodeProbe([&](Encoder& e) {
        auto c = e.container();
        c.encode(Probe{record}, "first");
        auto list = c.nestedUnkeyedContainer("list");
        list.encode(Probe{record});
        list.encode(Probe{record});
        EXPECT_TRUE(c.codingPath().empty());  // back to its former length
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"first"}));
    // Elements are written by a nested container that shares the top encoder: only the index shows.
    EXPECT_EQ(seen[1], (std::vector<std::string>{"0"}));
    EXPECT_EQ(seen[2], (std::vector<std::string>{"1"}));
    EXPECT_EQ(result.get("list")->count(), 2u);

    std::vector<std::string> inner;
    // The path given to encode is the starting point: "a" comes from the caller, then each keyed
    // write adds its own key, so the innermost value sees a, b, c.
    XPCEncoder::encode(Probe{[&](Encoder& e) {
                           e.container().encode(Probe{[&](Encoder& e2) {
                                                    e2.container().encode(
                                                        Probe{[&](Encoder& e3) {
                                                            inner = texts(e3.codingPath());
                                                            e3.singleValueContainer().encode(1);
                                                        }},
                                                        "c");
                                                }},
                                                "b");
                       }},
                       {CodingKey("a")});
    EXPECT_EQ(inner, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(XPCEncoderTest, FailedNestedValueLeavesNoEntryAndBecomesInvalidValue) {
    try {
        encodeProbe([&](Encoder& e) {
            auto c = e.container();
            c.encode(1, "kept");
            auto list = c.nestedUnkeyedContainer("list");
            list.encode(1);
            try {
                list.encode(Probe{[](Encoder& inner) {
                    inner.container().encode(1, "partial");
                    throw std::runtime_error("cannot encode this");
                }});
            } catch (...) {
                // Checked while the error is still on its way out. The list holds just the first
                // element, so the dictionary with "partial" was dropped and not appended half
                // filled.
                EXPECT_EQ(list.count(), 1);  // the failed element never entered the array
                throw;
            }
        });
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        // The std::runtime_error has become an EncodingError: its text is now the description, the
        // value is given by its type name, and no underlying error is attached. Path "1" is the
        // index of the second element.
        EXPECT_EQ(e.kind(), EncodingError::Kind::invalidValue);
        // The array is a nested container of the top encoder: its elements' paths are their indexes.
        EXPECT_EQ(texts(e.codingPath()), (std::vector<std::string>{"1"}));
        EXPECT_EQ(e.debugDescription(), "cannot encode this");
        EXPECT_EQ(e.value(), "kestovar::coder_test::Probe");
        EXPECT_FALSE(e.context().underlyingError);
    }

    // An EncodingError passes on unchanged, and the entry stays missing.
    auto encoder = std::make_shared<XPCEncoder>();
    try {
        // Works on the encoder itself, because a static encode that throws returns no tree, and
        // the state left behind is what matters here.
        auto c = encoder->container();
        c.encode(1, "kept");
        c.encode(Probe{[](Encoder& inner) {
                     inner.container().encode(1, "partial");
                     throw EncodingError::invalidValue("v", {{CodingKey("own")}, "own error"});
                 }},
                 "failing");
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        // The path stays "own" as the value set it; the key "failing" is not put in front.
        EXPECT_EQ(texts(e.codingPath()), (std::vector<std::string>{"own"}));
        EXPECT_EQ(e.debugDescription(), "own error");
    }
    ASSERT_TRUE(encoder->topLevelContainer());
    EXPECT_EQ(encoder->topLevelContainer()->count(), 1u);
    EXPECT_FALSE(encoder->topLevelContainer()->contains("failing"));
    // The key pushed for the failing value has been taken off again although the write ended in an
    // exception.
    EXPECT_TRUE(encoder->codingPath().empty());
}

// A single-value container adds no wrapping of its own, in contrast to the list element above,
// whose std::runtime_error turned into an EncodingError.
TEST(XPCEncoderTest, NestedFailureThroughASingleValuePassesUnchanged) {
    try {
        encodeProbe([](Encoder& e) {
            e.singleValueContainer().encode(Probe{[](Encoder&) { throw std::runtime_error("plain"); }});
        });
        FAIL() << "no error";
    } catch (const EncodingError&) {
        FAIL() << "replaced by an EncodingError";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "plain");
    }
}

TEST(XPCEncoderTest, ValueThatWritesNothingIsAnError) {
    try {
        encodeProbe([](Encoder&) {});
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        EXPECT_EQ(e.debugDescription(), "Top-level value did not encode any values.");
    }
    // A single-value container that was requested but never written to still counts as nothing
    // encoded, unlike an empty keyed container.
    EXPECT_THROW(encodeProbe([](Encoder& e) { e.singleValueContainer(); }), EncodingError);
}

TEST(XPCEncoderTest, ConflictingContainerRequestsAreProgrammingErrors) {
    // The comma operator runs its left side first, so each pair is a first request and a
    // conflicting second one. Two single-value requests conflict as well, although they are of one
    // kind.
    const std::vector<std::function<void(Encoder&)>> misuses = {
        [](Encoder& e) { e.container(), e.unkeyedContainer(); },
        [](Encoder& e) { e.unkeyedContainer(), e.container(); },
        [](Encoder& e) { e.container(), e.singleValueContainer(); },
        [](Encoder& e) { e.singleValueContainer(), e.singleValueContainer(); },
        [](Encoder& e) { e.singleValueContainer(), e.container(); },
    };
    for (const auto& misuse : misuses) {
        EXPECT_THROW(encodeProbe(misuse), CodingUsageError);
    }
    // Not turned into an EncodingError when it happens inside a nested value either.
    EXPECT_THROW(encodeProbe([&](Encoder& e) { e.container().encode(Probe{misuses[0]}, "nested"); }),
                 CodingUsageError);
}

TEST(XPCEncoderTest, KeyedSuperEncoders) {
    XPCObject d = XPCEncoder::encode(coder_test::Derived(3, "child"));
    EXPECT_EQ(*d.get("label"), XPCObject::string("child"));
    EXPECT_EQ(*d.get("super")->get("level"), XPCObject::int64(3));

    std::vector<std::string> path;
    XPCObject untouched = encodeProbe([&](Encoder& e) {
        auto c = e.container();
        // Held in a variable but never written through; together with named it shows that creating
        // a super encoder does not add an entry.
        auto super = c.superEncoder();
        auto named = c.superEncoder("base");
        path = texts(named->codingPath());
        EXPECT_TRUE(c.codingPath().empty());
    });
    EXPECT_EQ(untouched.count(), 0u);  // never asked for a container: no entry
    EXPECT_EQ(path, (std::vector<std::string>{"base"}));

    XPCObject replaced = encodeProbe([](Encoder& e) {
        auto super = e.container().superEncoder();
        super->container().encode(1, "first");
        // On a super encoder a second request of another kind starts over, where the ordinary
        // encoder would throw CodingUsageError.
        super->unkeyedContainer().encode(2);  // replaces the dictionary
    });
    EXPECT_EQ(*replaced.get("super"), XPCObject::array({XPCObject::int64(2)}));

    XPCObject single = encodeProbe([](Encoder& e) {
        auto super = e.container().superEncoder("value");
        super->singleValueContainer().encode(std::uint16_t{9});
    });
    EXPECT_EQ(*single.get("value"), XPCObject::uint64(9));
}

TEST(XPCEncoderTest, UnkeyedSuperEncoders) {
    XPCObject a = encodeProbe([](Encoder& e) {
        auto c = e.unkeyedContainer();
        c.encode(1);
        auto unused = c.superEncoder();  // leaves its null placeholder
        // Each super encoder reserves its slot when created: the number 1 is at index 0, unused at
        // 1, used at 2. The 4 therefore goes to index 3, and the later write through used still
        // lands at 2.
        auto used = c.superEncoder();
        EXPECT_EQ((std::vector<std::string>{"2"}), texts(used->codingPath()));
        c.encode(4);
        used->container().encode(true, "base");
        auto value = c.superEncoder();
        value->singleValueContainer().encode(std::string("v"));
    });
    ASSERT_EQ(a.count(), 5u);
    EXPECT_TRUE(a.at(1).isNull());
    EXPECT_EQ(*a.at(2).get("base"), XPCObject::boolean(true));
    EXPECT_EQ(a.at(3), XPCObject::int64(4));
    EXPECT_EQ(a.at(4), XPCObject::string("v"));
}

TEST(XPCEncoderTest, ContainerKindFollowsTheFirstRequest) {
    auto encoder = std::make_shared<XPCEncoder>();
    EXPECT_EQ(encoder->containerKind(), XPCEncoder::ContainerKind::noContainer);
    EXPECT_FALSE(encoder->topLevelContainer());
    // The returned container is dropped at once; the request alone fixes the kind and creates the
    // empty array.
    encoder->unkeyedContainer();
    EXPECT_EQ(encoder->containerKind(), XPCEncoder::ContainerKind::unkeyed);
    EXPECT_EQ(containerKindName(encoder->containerKind()), "unkeyed");
    ASSERT_TRUE(encoder->topLevelContainer());
    EXPECT_EQ(encoder->topLevelContainer()->type(), XPCType::array);
    EXPECT_TRUE(encoder->userInfo().empty());
}

}  // namespace
}  // namespace kestovar
