/*
 * Turns encodings into comparable text and checks that XPCFrameEncoder gives the same bytes, or
 * the same error, as building an XPCEncoder tree and framing it. expectSameEncoding runs one value
 * both ways, and each way goes through outcome, which makes a string of a result or an exception,
 * so failures are compared just as bytes are. The tree's text is the expected side, so no scenario
 * states a result of its own. encodingScenarios supplies labelled bodies that use the coding
 * interface in plain, unusual and wrong ways; they hold no state, so a caller can run one body
 * several times.
 */
#pragma once
// What the frame coder's tests share: outcomes as text (bytes or the error raised, by class), the
// comparison with the object tree's frame, and the ways of using the coding interface that every
// encoder must handle as the tree does.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/coder/CodingUsageError.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar::coder_test {

// The mark after an integer key keeps index 0 apart from a string key "0": the first element of an
// array under "list" gives "/list/0#". An empty path gives an empty text.
inline std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path) text += "/" + key.stringValue() + (key.intValue() ? "#" : "");
    return text;
}

// What an operation gave: bytes or a value's description, or the error it raised, by class.
template <class Run>
inline std::string outcome(Run&& run) {
    // Handlers are tried in order, so std::exception has to stay last: placed earlier, it would
    // take the classes derived from it and lose their name and coding path. Something thrown that
    // matches none of the handlers leaves this function.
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

// Each byte gives exactly two digits, high half first, so 0x05 becomes "05" and texts of different
// byte sequences cannot coincide.
inline std::string hex(const std::vector<std::uint8_t>& bytes) {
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
    // Building the tree and writing its frame both happen inside the lambda, so a usage error from
    // the first and a wire limit from the second are both turned into text.
    return outcome([&] { return hex(encodeXPCFrame(XPCEncoder::encode(value), limits).bytes); });
}

template <class T>
std::string frameEncoding(const T& value, const XPCWireLimits& limits = {}) {
    return outcome([&] {
        XPCFrameEncoder encoder(limits);
        std::vector<std::uint8_t> out{0xAB};  // the frame is appended after what is there
        const std::size_t size = encoder.append(out, value);
        // The returned size counts the frame alone, while out also holds the byte put there
        // beforehand. When append throws, these checks are skipped and only the error's text is
        // compared.
        EXPECT_EQ(size + 1, out.size());
        EXPECT_EQ(out[0], 0xAB);
        // The leading byte goes, so that the text can equal that of the tree's frame, which has no
        // such prefix.
        out.erase(out.begin());
        return hex(out);
    });
}

template <class T>
void expectSameEncoding(const T& value, const std::string& label, const XPCWireLimits& limits = {}) {
    // Because errors are texts too, two failures are equal only if class, message and, where the
    // class has one, coding path agree.
    const std::string tree = treeEncoding(value, limits);
    EXPECT_EQ(frameEncoding(value, limits), tree) << label;
}

struct Scenario {
    // The streaming encoder's tests look scenarios up by this exact text to know which ones the
    // one pass gives up on, so a changed label has to be changed there as well.
    std::string label;
    std::function<void(Encoder&)> body;
};

inline std::vector<Scenario> encodingScenarios() {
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
             // The sign of a negative zero shows only in the bytes; compared as numbers, -0.0 and
             // 0.0 would be equal.
             c.encode(-0.0, "double");
             c.encode(std::string("text"), "string");
             c.encode("literal", "literal");
             // The s suffix keeps all five bytes, the NUL included; made from a plain literal, the
             // string would end at "ab" and the case would test nothing special.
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
             // The new value is longer than the number it replaces and "b" already follows it, so
             // an encoder writing to a flat buffer has to move what comes after.
             c.encode(std::string("second, and longer"), "a");
             // Entry "b" goes from a number to a record and back to a scalar, so a replacement has
             // to cope with both growth and shrinkage.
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
             // This element is added and filled while the one before it, deeper, is still empty;
             // deeper gets its value only on the next line.
             list.nestedContainer().encode(3, "x");
             deeper.encode(true);
             inner.encode(Endpoint("late", 2), "record");
             auto replaced = c.nestedContainer("inner");  // replaces the first one; writes to it are lost
             replaced.encode(9, "kept");
             inner.encode(10, "lost");
         }},
        {"repeated requests share the top level",
         [](Encoder& e) {
             // Two separate container requests write to one dictionary, so both "a" and "b" have
             // to be in the frame.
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
             // The error comes after the inner container has taken an entry, when part of the
             // element may already be written. Nothing in this body catches it, so the whole
             // encoding fails.
             list.encode(Probe{[](Encoder& inner) {
                 inner.container().encode(1, "partial");
                 throw std::runtime_error("cannot encode this");
             }});
         }},
        {"a failed nested entry that caught its error",
         [](Encoder& e) {
             auto c = e.container();
             // Only an EncodingError is caught, so "after" is written only if the container turns
             // the probe's std::runtime_error into one. What "failing" wrote before the error is
             // then compared with the tree.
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
             // The error's own path, "own", differs from the entry's key, "failing", so a
             // container that rewrapped it or replaced its path would show in the text.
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
             // The outer request is in order; the clash between keyed and unkeyed arises one level
             // down, so the misuse has to be noticed per nested value.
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
             // This encoder is requested but never written to. The next one is requested before 4
             // is written and filled after it, so request order and writing order differ.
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
             // The names run from "0" to "499", so the later write to "250" replaces a number by a
             // text with 249 entries behind it.
             for (int i = 0; i < 500; ++i) c.encode(i, CodingKey(std::to_string(i)));
             c.encode(std::string("replaced"), "250");
         }},
        {"a value that encodes another frame while it is encoded",
         [](Encoder& e) {
             // A second encoding runs from start to end while the outer one is under way, so any
             // working state the two shared would be spoiled here.
             const auto inner = XPCFrameEncoder::encode(Endpoint("inner", 5));
             e.container().encode(inner, "frame");
         }},
    };
}

}  // namespace kestovar::coder_test
