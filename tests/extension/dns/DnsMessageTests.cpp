/*
 * Checks the parser that turns wire bytes into a message or an error, and the assembler that cuts
 * a TCP stream into messages before parsing. Parsing is tested on a full answer, on every shorter
 * cut of one and on damaged bytes; a refusal has to come back as an error value. The assembler is
 * tested with frames joined, split byte by byte and at the largest length. It hands out messages
 * without their length prefix, ready for the plain parser.
 */
#include "extension/dns/DnsMessage.h"

#include <gtest/gtest.h>

#include <random>

#include "extension/dns/DnsStreamAssembler.h"
#include "tests/extension/dns/DnsTestMessages.h"

namespace kestovar {
namespace {

using test::Bytes;
using test::dnsQuery;
using test::dnsResponse;
using test::framed;

// Reports a parse error as a non-fatal failure and returns an empty message, so the caller's own
// checks still run and show what else differs.
DnsMessage message(const DnsParseResult& result) {
    if (const auto* error = std::get_if<DnsParseError>(&result)) {
        ADD_FAILURE() << error->description;
        return {};
    }
    return std::get<DnsMessage>(result);
}

TEST(DnsMessage, ReadsQuestionsAndAnswerKinds) {
    Bytes bytes = dnsResponse(0x1234, "www.Example.com.", LDNS_RR_TYPE_A,
                              {"www.Example.com. 60 IN CNAME edge.example.net.", "edge.example.net. 60 IN A 192.0.2.7",
                               "edge.example.net. 60 IN AAAA 2001:db8::7", "edge.example.net. 60 IN TXT \"x\""});
    DnsMessage m = message(parseDnsMessage(bytes));
    EXPECT_EQ(m.id, 0x1234);
    EXPECT_TRUE(m.isResponse);
    EXPECT_FALSE(m.truncated);
    ASSERT_EQ(m.questions.size(), 1u);
    // The text is name, type and class, where 1 1 stands for A and IN. The parser keeps the
    // spelling and the trailing dot.
    EXPECT_EQ(m.questions[0].description(), "www.Example.com. 1 1");
    ASSERT_EQ(m.answers.size(), 4u);
    EXPECT_EQ(m.answers[0].kind, DnsAnswerRecord::Kind::alias);
    EXPECT_EQ(m.answers[0].owner, "www.Example.com.");
    EXPECT_EQ(m.answers[0].canonical, "edge.example.net.");
    EXPECT_EQ(m.answers[1].kind, DnsAnswerRecord::Kind::ipv4);
    EXPECT_EQ(m.answers[1].address->presentation(), "192.0.2.7");
    EXPECT_EQ(m.answers[2].kind, DnsAnswerRecord::Kind::ipv6);
    EXPECT_EQ(m.answers[2].address->presentation(), "2001:db8::7");
    // A record type that is not interpreted still takes its place in the list, which is why four
    // answers are expected.
    EXPECT_EQ(m.answers[3].kind, DnsAnswerRecord::Kind::other);
}

// The prefix must match the bytes behind it exactly. One byte too many fails. An unframed query
// fails as its id 7 is read as a length of 7 while 25 bytes follow, and a single byte cannot hold
// the prefix.
TEST(DnsMessage, FramedEntryPointNeedsTheExactLength) {
    Bytes query = dnsQuery(7, "a.example.");
    EXPECT_FALSE(message(parseFramedDnsMessage(framed(query))).isResponse);
    Bytes longer = framed(query);
    longer.push_back(0);
    EXPECT_TRUE(std::holds_alternative<DnsParseError>(parseFramedDnsMessage(longer)));
    EXPECT_TRUE(std::holds_alternative<DnsParseError>(parseFramedDnsMessage(query)));
    EXPECT_TRUE(std::holds_alternative<DnsParseError>(parseFramedDnsMessage(Bytes{0})));
}

TEST(DnsMessage, RefusesEveryCutOfARealAnswer) {
    Bytes bytes = dnsResponse(9, "a.example.", LDNS_RR_TYPE_A, {"a.example. 60 IN A 192.0.2.1"});
    // Runs from the empty input to one byte short of the whole message, so each possible cut is
    // refused and none yields a partial result.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        auto result = parseDnsMessage(std::span(bytes.data(), size));
        EXPECT_TRUE(std::holds_alternative<DnsParseError>(result)) << "cut at " << size;
        if (const auto* error = std::get_if<DnsParseError>(&result)) {
            EXPECT_FALSE(error->description.empty());
        }
    }
}

TEST(DnsMessage, SurvivesRandomAndMutatedBytes) {
    // The fixed seed repeats the same bytes on each run, so a failing round can be reproduced.
    std::mt19937 random(20261213);
    Bytes base = dnsResponse(9, "a.example.", LDNS_RR_TYPE_A,
                             {"a.example. 60 IN CNAME b.example.", "b.example. 60 IN A 192.0.2.1"});
    for (int round = 0; round < 5000; ++round) {
        Bytes bytes = base;
        // Odd rounds are pure noise of 0 to 599 bytes. Even rounds keep the real answer and
        // overwrite one to four bytes, which gets deeper into the parser than noise does.
        if (round % 2) {
            bytes.resize(random() % 600);
            for (auto& b : bytes) b = std::uint8_t(random());
        } else {
            for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] = std::uint8_t(random());
        }
        auto result = parseDnsMessage(bytes);
        // Either outcome is accepted. What must hold is that a record marked ipv4 or ipv6 carries
        // an address of that family, since callers dereference it on the strength of the kind.
        if (auto* m = std::get_if<DnsMessage>(&result)) {
            for (const auto& a : m->answers) {
                if (a.kind == DnsAnswerRecord::Kind::ipv4) {
                    EXPECT_TRUE(a.address && a.address->isIPv4());
                }
                if (a.kind == DnsAnswerRecord::Kind::ipv6) {
                    EXPECT_TRUE(a.address && !a.address->isIPv4());
                }
            }
        }
    }
}

TEST(DnsStreamAssembler, CutsSeveralMessagesAndJoinsParts) {
    Bytes one = framed(dnsQuery(1, "a.example.")), two = framed(dnsQuery(2, "b.example."));
    DnsStreamAssembler assembler;
    auto both = assembler.push(test::concat({one, two}));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(message(parseDnsMessage(both[1])).id, 2);
    // Nothing may be left over, because the same assembler goes on to the byte-by-byte part.
    EXPECT_EQ(assembler.pending(), 0u);

    // Byte by byte: nothing until the last byte of each frame.
    Bytes stream = test::concat({one, two});
    std::vector<std::vector<std::uint8_t>> got;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        auto out = assembler.push(std::span(&stream[i], 1));
        // The two positions are the last bytes of the first and the second frame.
        if (i + 1 == one.size() || i + 1 == stream.size()) {
            EXPECT_EQ(out.size(), 1u) << i;
        } else {
            EXPECT_TRUE(out.empty()) << i;
        }
        got.insert(got.end(), out.begin(), out.end());
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(message(parseDnsMessage(got[0])).id, 1);
}

TEST(DnsStreamAssembler, HoldsAtMostOneFrame) {
    DnsStreamAssembler assembler;
    Bytes header{0xff, 0xff};
    EXPECT_TRUE(assembler.push(header).empty());
    // The prefix asks for 65535 bytes, so this body is one short. Held are 2 + 65534 = 65536
    // bytes, the prefix included.
    Bytes body(65534, 0);
    EXPECT_TRUE(assembler.push(body).empty());
    EXPECT_EQ(assembler.pending(), 65536u);
    auto out = assembler.push(Bytes{0, 0, 0, 7});  // last byte of the frame, then a zero-length frame and one stray byte
    EXPECT_EQ(out.size(), 1u);
    // The zero-length frame is consumed without producing a message; the stray 7 stays as the
    // first half of the next prefix.
    EXPECT_EQ(assembler.pending(), 1u);
    EXPECT_LE(assembler.pending(), DnsStreamAssembler::maximumFrame);
}

}  // namespace
}  // namespace kestovar
