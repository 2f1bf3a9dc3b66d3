// Random and mutated frames into the decoder: each must give a valid object or an
// XPCWireError, never a crash, another exception or a runaway allocation.
#include <gtest/gtest.h>

#include <random>

#include "platform/xpc/XPCWireFormat.h"
#include "tests/platform/xpc/XPCWireTestSupport.h"

namespace kestovar {
namespace {

XPCWireLimits fuzzLimits() {
    XPCWireLimits limits;
    limits.maxBytes = 4096;
    limits.maxObjects = 512;
    limits.maxDepth = 16;
    return limits;
}

// Decodes `bytes`; a valid result must encode again and read back equal.
// Returns whether the frame was accepted.
bool checkFrame(const std::vector<std::uint8_t>& bytes) {
    XPCObject object;
    try {
        object = decodeXPCFrame(bytes, {}, fuzzLimits());
    } catch (const XPCWireError&) {
        return false;
    }
    XPCFrame again = encodeXPCFrame(object, fuzzLimits());
    EXPECT_EQ(decodeXPCFrame(again.bytes, {}, fuzzLimits()), object);
    return true;
}

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> op(0, 5), byte(0, 255);
    int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        std::size_t at = bytes.empty() ? 0 : rng() % bytes.size();
        switch (op(rng)) {
            case 0:  // flip one bit
                if (!bytes.empty()) bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // overwrite with a random or boundary byte
                if (!bytes.empty())
                    bytes[at] = static_cast<std::uint8_t>(rng() % 2 ? byte(rng) : (rng() % 2 ? 0xff : 0));
                break;
            case 2:  // insert
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(byte(rng)));
                break;
            case 3:  // delete
                if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 4:  // truncate
                bytes.resize(at);
                break;
            case 5:  // duplicate a slice (repeats entries and containers)
                if (!bytes.empty()) {
                    std::size_t len = 1 + rng() % std::min<std::size_t>(16, bytes.size() - at);
                    std::vector<std::uint8_t> slice(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(), slice.end());
                }
                break;
        }
    }
    return bytes;
}

TEST(XPCWireFormatFuzzTest, MutatedFramesAreReadOrRefused) {
    std::mt19937 rng(20240611);
    const std::vector<std::uint8_t> seed = encodeXPCFrame(testing::everyKindTree()).bytes;
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        if (checkFrame(mutate(seed, rng))) ++accepted;
    }
    // Some mutations (a changed value byte) leave a valid frame: the test reaches past the header.
    EXPECT_GT(accepted, 100);
}

TEST(XPCWireFormatFuzzTest, RandomFramesAreReadOrRefused) {
    std::mt19937 rng(7);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> bytes{'K', 'X', 1};
        std::size_t length = rng() % 64;
        for (std::size_t k = 0; k < length; ++k) {
            // Mostly small values, so that tags and short lengths occur often.
            bytes.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : rng() % 14));
        }
        if (checkFrame(bytes)) ++accepted;
    }
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace kestovar
