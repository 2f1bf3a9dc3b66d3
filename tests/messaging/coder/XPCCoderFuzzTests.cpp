// Random and mutated object trees into the decoder of a record: each must decode or
// fail with a DecodingError, never crash or throw anything else.
#include <gtest/gtest.h>

#include <random>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/messaging/coder/TestRecords.h"

namespace kestovar {
namespace {

using coder_test::Sample;

XPCObject randomScalar(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return XPCObject::null();
        case 1:
            return XPCObject::boolean(rng() % 2);
        case 2:
            return XPCObject::int64(static_cast<std::int64_t>(rng()) - (1 << 30));
        case 3:
            return XPCObject::uint64(rng() % 2 ? rng() % 300 : rng());
        case 4:
            return XPCObject::float64(static_cast<double>(rng()) / 7.0);
        case 5: {
            static const char* texts[] = {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "x\xFF", "1", "host"};
            return XPCObject::string(texts[rng() % 5]);
        }
        case 6:
            return XPCObject::uuid(UUID::random());
        default:
            return XPCObject::data({1, 2});
    }
}

// Names the record uses, so that random dictionaries hit its entries.
const char* randomName(std::mt19937& rng) {
    static const char* names[] = {"id",     "small", "big",     "ratio",    "share", "flag", "name",
                                  "status", "local", "remotes", "counters", "byPid", "tags", "bytes",
                                  "ports",  "host",  "port",    "hostName", "super", "7",    "-1"};
    return names[rng() % (sizeof names / sizeof *names)];
}

XPCObject randomTree(std::mt19937& rng, int depth) {
    int pick = static_cast<int>(rng() % 10);
    if (depth <= 0 || pick < 5) return randomScalar(rng);
    std::size_t n = rng() % 5;
    if (pick < 7) {
        XPCObject a = XPCObject::array();
        for (std::size_t i = 0; i < n; ++i) a.append(randomTree(rng, depth - 1));
        return a;
    }
    XPCObject d = XPCObject::dictionary();
    for (std::size_t i = 0; i < n + 3; ++i) d.set(randomName(rng), randomTree(rng, depth - 1));
    return d;
}

// Replaces one object somewhere in the tree by a random one.
void mutate(XPCObject& tree, std::mt19937& rng) {
    XPCObject node = tree;
    for (int step = 0; step < 6; ++step) {
        if (node.is(XPCType::dictionary) && node.count() > 0) {
            const auto& entries = node.entries();
            const auto& [name, child] = entries[rng() % entries.size()];
            if (rng() % 3 == 0 || !(child.is(XPCType::array) || child.is(XPCType::dictionary))) {
                switch (rng() % 3) {
                    case 0:
                        node.set(name, randomTree(rng, 2));
                        break;
                    case 1:
                        node.remove(std::string(name));
                        break;
                    default:
                        node.set(randomName(rng), randomScalar(rng));
                        break;
                }
                return;
            }
            node = child;
        } else if (node.is(XPCType::array) && node.count() > 0) {
            std::size_t i = rng() % node.count();
            if (rng() % 3 == 0 || !(node.at(i).is(XPCType::array) || node.at(i).is(XPCType::dictionary))) {
                node.setAt(i, randomTree(rng, 2));
                return;
            }
            node = node.at(i);
        } else {
            return;
        }
    }
}

// Returns whether the tree decoded; anything but a DecodingError fails the test. The frame coder
// must read the tree's frame to the same record or fail with the same error, and write what
// decoded to the same bytes.
bool decodes(const XPCObject& tree) {
    std::optional<Sample> viaFrame;
    std::string frameError;
    try {
        viaFrame = XPCFrameDecoder::decodeFrame<Sample>(encodeXPCFrame(tree).bytes);
    } catch (const DecodingError& e) {
        frameError = std::string(e.what()) + " " + codingPathText(e.codingPath());
    }
    try {
        Sample s = XPCDecoder::decode<Sample>(tree);
        EXPECT_EQ(viaFrame, s);
        // What decoded must encode and decode to the same record again.
        EXPECT_EQ(XPCDecoder::decode<Sample>(XPCEncoder::encode(s)), s);
        EXPECT_EQ(XPCFrameEncoder::encode(s), encodeXPCFrame(XPCEncoder::encode(s)).bytes);
        return true;
    } catch (const DecodingError& e) {
        EXPECT_FALSE(e.debugDescription().empty());
        EXPECT_EQ(frameError, std::string(e.what()) + " " + codingPathText(e.codingPath()));
        EXPECT_FALSE(viaFrame);
        return false;
    }
}

TEST(XPCCoderFuzzTest, MutatedRecordsDecodeOrFailCleanly) {
    std::mt19937 rng(1234);
    const XPCObject original = XPCEncoder::encode(coder_test::sampleRecord());
    int decoded = 0;
    for (int i = 0; i < 5000; ++i) {
        XPCObject tree = original.deepCopy();
        int rounds = 1 + static_cast<int>(rng() % 3);
        for (int r = 0; r < rounds; ++r) mutate(tree, rng);
        if (decodes(tree)) ++decoded;
    }
    EXPECT_GT(decoded, 50);  // mutations of unread or optional parts still decode
    EXPECT_TRUE(decodes(original));
}

// Damaged frames: the frame decoder refuses exactly what decodeXPCFrame refuses, with the same
// text, and decodes the rest as the tree decoder does.
TEST(XPCCoderFuzzTest, DamagedFramesFailAsTheTreePathFails) {
    std::mt19937 rng(77);
    const std::vector<std::uint8_t> original = XPCFrameEncoder::encode(coder_test::sampleRecord());
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::uint8_t> frame = original;
        for (int r = 1 + static_cast<int>(rng() % 3); r > 0; --r) {
            switch (rng() % 3) {
                case 0:
                    frame[rng() % frame.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    frame.resize(rng() % frame.size());
                    break;
                default:
                    frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(rng() % (frame.size() + 1)),
                                 static_cast<std::uint8_t>(rng() % 16));
                    break;
            }
            if (frame.empty()) break;
        }
        auto run = [](auto&& decode) -> std::string {
            try {
                return "ok " + std::to_string(std::hash<std::string>{}(decode().name));
            } catch (const XPCWireError& e) {
                return std::string("wire ") + e.what();
            } catch (const DecodingError& e) {
                return std::string("decoding ") + e.what();
            }
        };
        EXPECT_EQ(run([&] { return XPCFrameDecoder::decodeFrame<Sample>(frame); }),
                  run([&] { return XPCDecoder::decode<Sample>(decodeXPCFrame(frame)); }));
    }
}

TEST(XPCCoderFuzzTest, RandomTreesDecodeOrFailCleanly) {
    std::mt19937 rng(99);
    for (int i = 0; i < 5000; ++i) decodes(randomTree(rng, 4));
}

}  // namespace
}  // namespace kestovar
