// An index keeps the shapes of recent frames and checks a frame of one of them against it: the
// objects it lists and the errors it fails with must be those of checking every step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/platform/xpc/XPCWireTestSupport.h"

namespace kestovar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The objects listed, or the error.
std::string indexing(XPCFrameIndex& index, const Bytes& frame, const XPCWireLimits& limits, bool stepByStep) {
    // Both ways of indexing end in one string, so a single comparison covers the listed objects as
    // well as the error text. A listing starts with a number, so it cannot be mistaken for an
    // error.
    try {
        if (stepByStep) {
            index.buildStepByStep(frame, {}, limits);
        } else {
            index.build(frame, {}, limits);
        }
    } catch (const XPCWireError& e) {
        return std::string("XPCWireError ") + e.what();
    }
    std::string text;
    for (const XPCFrameNode& n : index.nodes()) {
        text += std::to_string(static_cast<int>(n.type)) + "," + std::to_string(n.offset) + "," +
                std::to_string(n.size) + "," + std::to_string(n.next) + "," + std::to_string(n.nameOffset) + "," +
                std::to_string(n.nameSize) + ";";
    }
    return text;
}

// One structure with other values: texts and data of other lengths, the other boolean.
XPCObject sameShape(std::mt19937& rng) {
    // Lengths run from 0 to 23, so empty texts occur and the offsets of whatever follows shift
    // from frame to frame.
    const auto text = [&] {
        std::string t(rng() % 24, 'a');
        for (char& c : t) c = static_cast<char>('a' + rng() % 26);
        return t;
    };
    // Keys, their order and the value types stay fixed while only the values vary; a different key
    // or type here would make it another structure.
    XPCObject inner = XPCObject::dictionary();
    inner.set("name", XPCObject::string(text()));
    inner.set("port", XPCObject::uint64(rng()));
    inner.set("bytes", XPCObject::data(Bytes(rng() % 17, 7)));
    XPCObject root = XPCObject::dictionary();
    root.set("operation", XPCObject::int64(rng() % 3));
    root.set("flag", XPCObject::boolean(rng() % 2));
    root.set("nothing", XPCObject::null());
    root.set("record", inner);
    root.set("list", XPCObject::array({XPCObject::string(text()), XPCObject::float64(rng() * 0.5),
                                       XPCObject::uuid(UUID::random())}));
    root.set("when", XPCObject::date(Date::sinceReferenceDate(rng())));
    return root;
}

// Does one random edit to its own copy of the frame. The position is always below the size, which
// is why an empty frame is returned first.
Bytes mutated(Bytes bytes, std::mt19937& rng) {
    if (bytes.empty()) return bytes;
    const std::size_t at = rng() % bytes.size();
    switch (rng() % 5) {
        case 0:
            bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            // Writes a small value from 0 to 12, with 0 the most frequent; the byte may already
            // hold it, leaving the frame unchanged.
            bytes[at] = static_cast<std::uint8_t>(rng() % 2 ? 0 : rng() % 13);
            break;
        case 2:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            break;
        case 3:
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            // Keeps only the first `at` bytes, so at least one is lost and the frame may end up
            // empty.
            bytes.resize(at);
            break;
    }
    return bytes;
}

TEST(XPCFrameIndexShapeTest, FramesIndexAsEveryStepChecksThem) {
    std::mt19937 rng(2026);
    const std::vector<XPCWireLimits> limits = {
        {}, {.maxBytes = 150}, {.maxObjects = 12}, {.maxObjects = 17}, {.maxDepth = 2}, {.maxDepth = 3}};
    // `kept` goes through all the frames with build(), so what it remembers from earlier ones can
    // affect later ones; `fresh` only ever checks step by step and gives the expected result.
    XPCFrameIndex kept;
    XPCFrameIndex fresh;
    std::size_t accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes frame = encodeXPCFrame(i % 7 == 0 ? testing::everyKindTree() : sameShape(rng)).bytes;
        if (i % 2 == 1) frame = mutated(frame, rng);
        // Four frames in a row share a limit, two of them passed through mutated(): frames 0 to 3
        // use the first limit, 4 to 7 the second, and frame 24 starts over.
        const XPCWireLimits& limit = limits[(i / 4) % limits.size()];
        const std::string expected = indexing(fresh, frame, limit, true);
        if (expected.rfind("XPCWireError", 0) != 0) ++accepted;
        ASSERT_EQ(indexing(kept, frame, limit, false), expected) << "frame " << i;
    }
    // Without this floor the test could pass with nearly every frame failing alike on both sides,
    // and hardly any listing compared.
    EXPECT_GT(accepted, 5000u);
}

// Frames indexed into a list of one's own come out the same way.
TEST(XPCFrameIndexShapeTest, AppendedFramesIndexAsBuiltOnes) {
    std::mt19937 rng(11);
    XPCFrameIndex index;
    XPCFrameIndex fresh;
    for (int i = 0; i < 200; ++i) {
        const Bytes frame = encodeXPCFrame(sameShape(rng)).bytes;
        // The list is new for each frame while `index` lives on, so shapes met earlier can still
        // be used.
        std::vector<XPCFrameNode> out;
        const auto nodes = index.append(out, frame);
        fresh.buildStepByStep(frame);
        // Must stop the test on a mismatch, as the loop below reads both lists by the same
        // position.
        ASSERT_EQ(nodes.size(), fresh.nodes().size());
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            EXPECT_EQ(nodes[k].type, fresh.nodes()[k].type);
            EXPECT_EQ(nodes[k].offset, fresh.nodes()[k].offset);
            EXPECT_EQ(nodes[k].size, fresh.nodes()[k].size);
            EXPECT_EQ(nodes[k].next, fresh.nodes()[k].next);
            EXPECT_EQ(nodes[k].nameOffset, fresh.nodes()[k].nameOffset);
            EXPECT_EQ(nodes[k].nameSize, fresh.nodes()[k].nameSize);
        }
    }
}

}  // namespace
}  // namespace kestovar
