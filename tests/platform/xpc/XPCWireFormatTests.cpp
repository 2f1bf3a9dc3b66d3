/*
 * Checks the frame format in which XPCObject trees travel: encodeXPCFrame turns a tree into bytes
 * plus a list of descriptors, and decodeXPCFrame rebuilds the tree and takes ownership of the
 * descriptors received. XPCFrameIndex reads the same bytes into a flat list of nodes without
 * building objects, and must refuse repeated names and NULs as the decoder does. Many tests encode
 * a valid tree and then overwrite bytes of the frame, since XPCObject itself cannot hold a
 * repeated name or a NUL. Refusals are XPCWireError, and several tests compare the exact text to
 * show which check refused the frame.
 */
#include <fcntl.h>
#include <algorithm>
#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/platform/xpc/XPCWireTestSupport.h"

namespace kestovar {
namespace {

using testing::bytesOf;
using testing::everyKindTree;

// Passes on only the bytes, so this serves trees without endpoints: an endpoint would be refused
// because no descriptor comes with the frame.
XPCObject roundTrip(const XPCObject& object) {
    XPCFrame frame = encodeXPCFrame(object);
    return decodeXPCFrame(frame.bytes);
}

TEST(XPCWireFormatTest, EveryTypeRoundTripsWithItsSignedness) {
    XPCObject tree = everyKindTree();
    XPCObject back = roundTrip(tree);
    EXPECT_EQ(back, tree);
    // The types are read directly as well, so that a failure names the entry that lost its
    // signedness.
    EXPECT_EQ(back.get("list")->at(1).get("signed")->type(), XPCType::int64);
    EXPECT_EQ(back.get("list")->at(1).get("unsigned")->type(), XPCType::uint64);
    // Entry order survives too.
    ASSERT_EQ(back.entries().size(), tree.entries().size());
    // Equality of dictionaries ignores the order of entries, so the comparison above would pass on
    // a shuffled result. Names are compared position by position for that reason.
    for (std::size_t i = 0; i < tree.entries().size(); ++i)
        EXPECT_EQ(back.entries()[i].first, tree.entries()[i].first);
}

TEST(XPCWireFormatTest, ScalarRootsRoundTrip) {
    // A frame may hold a single scalar; the root need not be a container.
    for (const XPCObject& object : {XPCObject::null(), XPCObject::int64(-1), XPCObject::uint64(1),
                                    XPCObject::float64(1e300), XPCObject::string("x")}) {
        EXPECT_EQ(roundTrip(object), object) << object.description();
    }
}

TEST(XPCWireFormatTest, LayoutIsFixed) {
    // Peers of different builds read each other's frames: the layout must not drift.
    EXPECT_EQ(encodeXPCFrame(XPCObject::int64(-2)).bytes,
              bytesOf({'K', 'X', 1, 3, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
    // After the three header bytes comes tag 9 and the entry count as four bytes, lowest first.
    // Each entry is a name length, the name, and then its value. The array under "a" is tag 8,
    // count 2, and two elements that are bare tags: 2 for true and 0 for null. The string under
    // "s" is tag 6, length 2 and its text. In the frame above, -2 is tag 3 and eight bytes in
    // two's complement, again lowest first.
    XPCObject d = XPCObject::dictionary();
    d.set("a", XPCObject::array({XPCObject::boolean(true), XPCObject::null()}));
    d.set("s", XPCObject::string("hi"));
    EXPECT_EQ(encodeXPCFrame(d).bytes, bytesOf({'K', 'X', 1, 9, 2,   0, 0, 0,                //
                                                1,   0,   0, 0, 'a', 8, 2, 0, 0, 0, 2,   0,  //
                                                1,   0,   0, 0, 's', 6, 2, 0, 0, 0, 'h', 'i'}));
}

// One frame to refuse: name labels a failure in the output, and error is the complete text
// expected from the exception.
struct BadFrame {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
};

// Offsets in the messages count from the start of the frame, header included. In "short int64" the
// tag is at 3 and the value should start at 4 but has two of its eight bytes. In "string past the
// end" the length fills 4 to 7, so the missing text is reported at 8. Changing the wording of an
// error in the decoder means changing it here too.
TEST(XPCWireFormatTest, MalformedFramesAreRefused) {
    const std::vector<BadFrame> frames = {
        {"empty", {}, "not an XPC frame"},
        {"bad magic", bytesOf({'K', 'Y', 1, 0}), "not an XPC frame"},
        {"other version", bytesOf({'K', 'X', 2, 0}), "unknown frame version 2"},
        {"no object", bytesOf({'K', 'X', 1}), "frame ends early at offset 3"},
        {"unknown tag", bytesOf({'K', 'X', 1, 13}), "unknown object tag 13 at offset 3"},
        {"trailing bytes", bytesOf({'K', 'X', 1, 0, 0}), "1 bytes after the object"},
        {"short int64", bytesOf({'K', 'X', 1, 3, 1, 2}), "frame ends early at offset 4"},
        {"string past the end", bytesOf({'K', 'X', 1, 6, 5, 0, 0, 0, 'a'}), "frame ends early at offset 8"},
        {"string with NUL", bytesOf({'K', 'X', 1, 6, 2, 0, 0, 0, 'a', 0}), "string holds a NUL character"},
        {"name with NUL", bytesOf({'K', 'X', 1, 9, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}),
         "entry name holds a NUL character"},
        {"name twice", bytesOf({'K', 'X', 1, 9, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 'a', 0}),
         "entry name \"a\" given twice"},
        // A count that the frame cannot hold is refused before anything is reserved.
        {"huge array count", bytesOf({'K', 'X', 1, 8, 0xff, 0xff, 0xff, 0xff, 0}),
         "count 4294967295 exceeds the frame"},
        {"huge dictionary count", bytesOf({'K', 'X', 1, 9, 0xff, 0xff, 0xff, 0x7f}),
         "count 2147483647 exceeds the frame"},
        {"endpoint without descriptor", bytesOf({'K', 'X', 1, 12, 0, 0, 0, 0}),
         "endpoint names descriptor 0 of 0"},
    };
    for (const auto& frame : frames) {
        try {
            decodeXPCFrame(frame.bytes);
            ADD_FAILURE() << frame.name << ": accepted";
        } catch (const XPCWireError& e) {
            // The exact text matters: a frame with one defect could otherwise be refused by a
            // different check, and the test would not notice.
            EXPECT_STREQ(e.what(), frame.error) << frame.name;
        }
    }
}

// Builds a chain of arrays in which the root counts as the first level: depth 1 gives one empty
// array, and depth 3 an array in an array in an array. It works without recursion.
XPCObject nestedArrays(std::size_t depth) {
    XPCObject root = XPCObject::array();
    XPCObject current = root;
    for (std::size_t i = 1; i < depth; ++i) {
        XPCObject next = XPCObject::array();
        current.append(next);
        // Assigning a handle makes it refer to another object and leaves the array it named before
        // untouched. Later appends still reach the tree because containers are shared with their
        // parent.
        current = next;
    }
    return root;
}

TEST(XPCWireFormatTest, DepthIsCappedBothWays) {
    XPCWireLimits limits;
    limits.maxDepth = 8;
    EXPECT_NO_THROW(encodeXPCFrame(nestedArrays(8), limits));
    EXPECT_THROW(encodeXPCFrame(nestedArrays(9), limits), XPCWireError);

    // A peer that allows more cannot push a deeper frame onto us.
    XPCWireLimits generous;
    generous.maxDepth = 100;
    // Nine levels are needed in a valid frame, so it is encoded under the wider limits; the
    // stricter ones would refuse it already on this side.
    auto deep = encodeXPCFrame(nestedArrays(9), generous);
    EXPECT_NO_THROW(decodeXPCFrame(deep.bytes, {}, generous));
    try {
        decodeXPCFrame(deep.bytes, {}, limits);
        ADD_FAILURE() << "deep frame accepted";
    } catch (const XPCWireError& e) {
        EXPECT_STREQ(e.what(), "nesting deeper than 8 levels");
    }

    // Thousands of nested arrays in a frame of a few kilobytes: refused, no deep recursion.
    std::vector<std::uint8_t> hostile = bytesOf({'K', 'X', 1});
    // Each group is an array tag and a count of 1, so each array holds the next one, and the empty
    // array added below ends the chain. That gives 100001 levels in about 500000 bytes.
    for (int i = 0; i < 100000; ++i) hostile.insert(hostile.end(), {8, 1, 0, 0, 0});
    hostile.insert(hostile.end(), {8, 0, 0, 0, 0});
    XPCWireLimits deepest;
    // The chain is shallower than the depth asked for here, so that number alone would not refuse
    // it. The caller's limit does not have the last word.
    deepest.maxDepth = 1000000;  // beyond the built-in ceiling
    EXPECT_THROW(decodeXPCFrame(hostile, {}, deepest), XPCWireError);
}

TEST(XPCWireFormatTest, ObjectCountAndSizeAreCapped) {
    XPCObject list = XPCObject::array();
    for (int i = 0; i < 10; ++i) list.append(XPCObject::null());
    XPCWireLimits limits;
    // Ten nulls and their array make 11 objects, so a limit of 10 is one short and 11 is just
    // enough. Encoder and decoder must count alike, or one side would send what the other refuses.
    limits.maxObjects = 10;  // the array itself counts
    EXPECT_THROW(encodeXPCFrame(list, limits), XPCWireError);
    auto frame = encodeXPCFrame(list);
    EXPECT_THROW(decodeXPCFrame(frame.bytes, {}, limits), XPCWireError);
    limits.maxObjects = 11;
    EXPECT_EQ(decodeXPCFrame(frame.bytes, {}, limits), list);

    XPCWireLimits small;
    // The frame for this string takes 28 bytes: 3 of header, 1 of tag, 4 of length and 20 of text.
    // Both directions hold it against the 16 allowed.
    small.maxBytes = 16;
    XPCObject text = XPCObject::string(std::string(20, 'x'));
    EXPECT_THROW(encodeXPCFrame(text, small), XPCWireError);
    EXPECT_THROW(decodeXPCFrame(encodeXPCFrame(text).bytes, {}, small), XPCWireError);
}

// A pipe whose two ends are owned by the members. If pipe2 fails, neither is set, which a test can
// detect with valid().
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
    FileDescriptor read, write;
};

// Tells whether the number is in use at all, not whether it still names the same pipe. Call it
// before anything else can open a descriptor and be given that number.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(XPCWireFormatTest, EndpointsTravelAsDescriptorIndexes) {
    Pipe pipe;
    ASSERT_TRUE(pipe.read.valid());
    XPCObject endpoint = XPCObject::endpoint(std::move(pipe.write));
    XPCObject message = XPCObject::dictionary();
    message.set("endpoint", endpoint);
    message.set("again", endpoint);
    XPCFrame frame = encodeXPCFrame(message);
    ASSERT_EQ(frame.descriptors.size(), 1u);  // the same endpoint travels once
    // The frame carries the endpoint's own descriptor number, not a duplicate. The endpoint must
    // therefore stay alive until the frame has been sent or, as here, the descriptor has been
    // duplicated.
    EXPECT_EQ(frame.descriptors[0], endpoint.endpointDescriptor());

    // What the receiving side gets from the socket: its own descriptor for the same pipe.
    std::vector<FileDescriptor> received;
    // A separate descriptor is needed because the decoder takes ownership: handing it the original
    // number would leave two owners that each close it.
    received.push_back(FileDescriptor(::fcntl(frame.descriptors[0], F_DUPFD_CLOEXEC, 0)));
    XPCObject back = decodeXPCFrame(frame.bytes, std::move(received));
    XPCObject got = *back.get("endpoint");
    ASSERT_EQ(got.type(), XPCType::endpoint);
    // Both entries name the same index and so become one object again, with a single owner for the
    // descriptor.
    EXPECT_TRUE(got.isSameObject(*back.get("again")));
    // The byte is written before the read below, so the read finds it waiting and does not block.
    ASSERT_EQ(::write(got.endpointDescriptor(), "!", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(pipe.read.get(), &c, 1), 1);
    EXPECT_EQ(c, '!');
}

TEST(XPCWireFormatTest, DescriptorsNotNamedByTheFrameAreClosed) {
    Pipe pipe;
    // The number is noted before the move, since the pipe no longer holds it afterwards.
    int unused = pipe.write.get();
    std::vector<FileDescriptor> received;
    received.push_back(std::move(pipe.write));
    XPCObject back = decodeXPCFrame(encodeXPCFrame(XPCObject::int64(1)).bytes, std::move(received));
    EXPECT_EQ(back.int64Value(), 1);
    EXPECT_FALSE(isOpen(unused));

    // Refused frames close what came with them too.
    Pipe other;
    int refused = other.write.get();
    std::vector<FileDescriptor> more;
    more.push_back(std::move(other.write));
    // Tag 99 is unknown, so decoding fails right after the header. The descriptors were already
    // handed over by then, and the caller has no way left to close them.
    EXPECT_THROW(decodeXPCFrame(bytesOf({'K', 'X', 1, 99}), std::move(more)), XPCWireError);
    EXPECT_FALSE(isOpen(refused));
}

TEST(XPCWireFormatTest, DescriptorCountIsCapped) {
    XPCWireLimits limits;
    limits.maxDescriptors = 1;
    std::vector<Pipe> pipes(2);
    XPCObject list = XPCObject::array();
    for (auto& p : pipes) list.append(XPCObject::endpoint(std::move(p.write)));
    EXPECT_THROW(encodeXPCFrame(list, limits), XPCWireError);
    std::vector<FileDescriptor> received;
    for (auto& p : pipes) received.push_back(std::move(p.read));
    // The frame is a plain null that names no descriptor, so it is the number received that is
    // refused: two against a limit of one. The read ends are used because the write ends already
    // belong to the endpoints in list.
    EXPECT_THROW(decodeXPCFrame(encodeXPCFrame(XPCObject()).bytes, std::move(received), limits),
                 XPCWireError);
}

TEST(XPCWireFormatTest, DictionaryFramesAreToldFromTheirFirstBytes) {
    EXPECT_TRUE(isXPCDictionaryFrame(encodeXPCFrame(XPCObject::dictionary()).bytes));
    EXPECT_FALSE(isXPCDictionaryFrame(encodeXPCFrame(XPCObject::array()).bytes));
    // The value 9 equals the dictionary tag and sits in the byte after the tag, so a check that
    // looked one byte too far would be fooled.
    EXPECT_FALSE(isXPCDictionaryFrame(encodeXPCFrame(XPCObject::int64(9)).bytes));
    std::vector<std::uint8_t> otherVersion = encodeXPCFrame(XPCObject::dictionary()).bytes;
    otherVersion[2] = 2;
    EXPECT_FALSE(isXPCDictionaryFrame(otherVersion));
    // A frame that ends before its tag gives false and not an error.
    EXPECT_FALSE(isXPCDictionaryFrame(std::vector<std::uint8_t>{'K', 'X', 1}));
}

TEST(XPCFrameIndexTest, ListsObjectsInFrameOrderWithTheirSubtrees) {
    XPCObject d = XPCObject::dictionary();
    d.set("a", XPCObject::array({XPCObject::int64(-2), XPCObject::uint64(3)}));
    d.set("b", XPCObject::string("text"));
    d.set("c", XPCObject::uuid(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    d.set("d", XPCObject::data({9, 8}));
    d.set("e", XPCObject::boolean(true));
    d.set("f", XPCObject::float64(0.5));
    const XPCFrame frame = encodeXPCFrame(d);
    XPCFrameIndex index;
    // The second round must again give nine nodes: build replaces the earlier list and does not
    // add to it.
    for (int round = 0; round < 2; ++round) {  // an index is reused frame after frame
        index.build(frame.bytes);
        const auto& nodes = index.nodes();
        // Nodes come in the order of the frame, parents before children: the dictionary at 0,
        // array "a" at 1 with its elements at 2 and 3, and then "b" to "f" at 4 to 8.
        ASSERT_EQ(nodes.size(), 9u);
        EXPECT_EQ(nodes[0].type, XPCType::dictionary);
        // The size of a container counts its direct entries, here 6, while next is the position
        // just past its whole subtree. A reader goes from one entry to the following one through
        // next: from "a" at 1 straight to "b" at 4, past both elements.
        EXPECT_EQ(nodes[0].size, 6u);
        EXPECT_EQ(nodes[0].next, 9u);
        EXPECT_EQ(index.name(nodes[1]), "a");
        EXPECT_EQ(nodes[1].type, XPCType::array);
        EXPECT_EQ(nodes[1].next, 4u);
        EXPECT_EQ(index.int64Value(nodes[2]), -2);
        EXPECT_EQ(index.uint64Value(nodes[3]), 3u);
        EXPECT_EQ(index.name(nodes[4]), "b");
        EXPECT_EQ(index.text(nodes[4]), "text");
        EXPECT_EQ(index.uuidValue(nodes[5]).uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        EXPECT_EQ(std::vector<std::uint8_t>(index.data(nodes[6]).begin(), index.data(nodes[6]).end()),
                  (std::vector<std::uint8_t>{9, 8}));
        EXPECT_TRUE(index.boolValue(nodes[7]));
        EXPECT_EQ(index.doubleValue(nodes[8]), 0.5);
    }
}

// Compares the nodes field by field, positions included. Both lists must come from the same frame
// bytes for the offsets to agree.
bool sameNodes(std::span<const XPCFrameNode> a, std::span<const XPCFrameNode> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const XPCFrameNode& x, const XPCFrameNode& y) {
        return x.type == y.type && x.offset == y.offset && x.size == y.size && x.next == y.next &&
               x.nameOffset == y.nameOffset && x.nameSize == y.nameSize;
    });
}

// Frames appended one after another to one list: each gets the objects build() lists for it alone,
// and a refused one (the same error) takes nothing from the list, whatever it holds before.
TEST(XPCFrameIndexTest, AppendsFramesToOneListAsBuildListsThem) {
    auto dictionary = [](int entries, bool repeated) {
        XPCObject d = XPCObject::dictionary();
        for (int i = 0; i < entries; ++i) {
            XPCObject inner = XPCObject::dictionary();
            inner.set("list", XPCObject::array({XPCObject::int64(i), XPCObject::string("s")}));
            // Odd entries hold a dictionary with a list of two scalars, which is four nodes, and
            // even ones a null, which is one. Names before a repeated one are thus separated by
            // subtrees of different sizes.
            d.set("k" + std::to_string(100 + i), i % 2 ? inner : XPCObject::null());
        }
        XPCFrame frame = encodeXPCFrame(d);
        // All names have four characters, so overwriting one in place keeps the lengths in the
        // frame correct, and the repeated name is the only defect. With a single entry, the first
        // name is also the last: the copy changes nothing and the frame stays valid.
        if (repeated) {  // the last name becomes the first one's
            const std::string last = "k" + std::to_string(100 + entries - 1);
            auto at = std::search(frame.bytes.begin(), frame.bytes.end(), last.begin(), last.end());
            const std::string first = "k100";
            std::copy(first.begin(), first.end(), at);
        }
        return frame.bytes;
    };
    // First a frame of other objects, so that what the list holds before differs from each frame.
    std::vector<XPCObject> numbers;
    for (int i = 0; i < 30; ++i) numbers.push_back(XPCObject::int64(i));
    std::vector<std::vector<std::uint8_t>> frames{encodeXPCFrame(XPCObject::array(numbers)).bytes};
    for (int entries : {1, 3, 17, 40}) {
        frames.push_back(dictionary(entries, false));
        frames.push_back(dictionary(entries, true));
    }
    frames.push_back(encodeXPCFrame(XPCObject::string("not a dictionary")).bytes);
    std::vector<XPCFrameNode> list;
    XPCFrameIndex appending;
    for (const auto& frame : frames) {
        XPCFrameIndex alone;
        // Stays empty if build accepts the frame. Otherwise it holds the error that append must
        // give as well.
        std::optional<std::string> refusal;
        try {
            alone.build(frame);
        } catch (const XPCWireError& e) {
            refusal = e.what();
        }
        // A copy of the list, needed to prove that append leaves the earlier nodes alone both when
        // it succeeds and when it throws.
        const std::vector<XPCFrameNode> before = list;
        try {
            const auto listed = appending.append(list, frame);
            EXPECT_FALSE(refusal) << *refusal;
            // The next field is compared too, so it counts from the first node of the frame itself
            // and not from the start of the shared list. Readers must use it within the returned
            // span.
            EXPECT_TRUE(sameNodes(listed, alone.nodes()));
            EXPECT_TRUE(sameNodes(std::span<const XPCFrameNode>(list).first(before.size()), before));
            // The span returned covers the tail of the list itself. A later append may move the
            // list's storage, so the span should not be kept beyond it.
            EXPECT_EQ(listed.data() + listed.size(), list.data() + list.size());
        } catch (const XPCWireError& e) {
            // An empty refusal never equals a string, so this also fails if append refuses a frame
            // that build accepted.
            EXPECT_EQ(refusal, std::string(e.what()));
            EXPECT_TRUE(sameNodes(list, before));
        }
    }
    // Guards against a run in which too little is accepted. The accepted frames give 31 nodes for
    // the numbers, 2 for each of the two one-entry frames, 7, 42 and 101 for the larger
    // dictionaries, and 1 for the string: 186 in total.
    EXPECT_GT(list.size(), 100u);
}

TEST(XPCFrameIndexTest, RepeatedNamesAreFoundInLargeDictionariesToo) {
    // Small dictionaries are checked name by name, large ones through a set.
    auto name = [](int i) { return std::string("k") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10); };
    // Entries holding containers too: the earlier names sit before whole nested subtrees.
    auto nested = [](int i) {
        XPCObject inner = XPCObject::dictionary();
        inner.set("inner", XPCObject::array());
        inner.set("other", XPCObject::null());
        return i % 2 ? inner : XPCObject::null();
    };
    for (int size : {3, 16, 17, 18, 40}) {
        for (bool withContainers : {false, true}) {
            XPCObject d = XPCObject::dictionary();
            for (int i = 0; i < size; ++i) d.set(name(i), withContainers ? nested(i) : XPCObject::null());
            XPCFrame frame = encodeXPCFrame(d);
            // The last name is overwritten with one from the middle, such as k39 with k20 for 40
            // entries. Both are three characters long, so only the repetition is wrong with the
            // frame.
            const std::string last = name(size - 1), earlier = name(size / 2);
            auto at = std::search(frame.bytes.begin(), frame.bytes.end(), last.begin(), last.end());
            ASSERT_NE(at, frame.bytes.end());
            std::copy(earlier.begin(), earlier.end(), at);
            XPCFrameIndex index;
            try {
                index.build(frame.bytes);
                ADD_FAILURE() << size << (withContainers ? " with containers" : "") << ": a repeated name was accepted";
            } catch (const XPCWireError& e) {
                // The message must give the repeated name, which shows that the match was with the
                // right entry and not with one of the names inside the nested dictionaries.
                EXPECT_EQ(std::string(e.what()), "entry name \"" + earlier + "\" given twice") << size << withContainers;
            }
            // The decoder has to refuse the same frame as the index does.
            EXPECT_THROW(decodeXPCFrame(frame.bytes), XPCWireError);
        }
    }
}

// Names and strings are checked a word at a time where the frame has room for a word, byte by byte
// near its end (names of up to 16 bytes as their first and last words, longer ones word by word):
// every way finds a NUL anywhere, and a name repeated at the end of a frame is recognised as the
// one given before it.
TEST(XPCFrameIndexTest, NulsAndRepeatedNamesAreFoundAtTheEndOfAFrameToo) {
    // Lengths up to 24 fall on both sides of 8 and 16, where the way of checking changes, and the
    // NUL is tried at each position within each length.
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t nul = 0; nul < length; ++nul) {
            for (bool last : {true, false}) {
                for (bool inName : {true, false}) {
                    const std::string text(length, 'a');
                    XPCObject d = XPCObject::dictionary();
                    if (inName) {
                        d.set(text, XPCObject::null());
                    } else {
                        d.set("s", XPCObject::string(text));
                    }
                    // With this entry there is plenty of room behind the text. Without it, a
                    // string ends the frame, and a name has only the one-byte tag of its null
                    // value behind it.
                    if (!last) d.set("after", XPCObject::string("padding after the text"));
                    XPCFrame frame = encodeXPCFrame(d);
                    auto at = std::search(frame.bytes.begin(), frame.bytes.end(), text.begin(), text.end());
                    ASSERT_NE(at, frame.bytes.end());
                    *(at + static_cast<std::ptrdiff_t>(nul)) = 0;
                    XPCFrameIndex index;
                    try {
                        index.build(frame.bytes);
                        ADD_FAILURE() << length << " " << nul << " " << last << inName << ": a NUL was accepted";
                    } catch (const XPCWireError& e) {
                        EXPECT_EQ(std::string(e.what()),
                                  inName ? "entry name holds a NUL character" : "string holds a NUL character");
                    }
                }
            }
        }
        const std::string name(length, 'N');
        // The second name starts out different because set would replace the first entry if both
        // were equal. It is turned into a repetition in the encoded bytes, where the length stays
        // the same.
        const std::string other(length, 'Q');
        XPCObject d = XPCObject::dictionary();
        // This value leaves room for whole words after the first name, while the second is
        // followed by a single byte. The two names may thus be read in different ways and must
        // still compare as equal.
        d.set(name, XPCObject::string("a value long enough for a word"));
        d.set(other, XPCObject::null());
        XPCFrame frame = encodeXPCFrame(d);
        auto at = std::search(frame.bytes.begin(), frame.bytes.end(), other.begin(), other.end());
        ASSERT_NE(at, frame.bytes.end());
        std::copy(name.begin(), name.end(), at);
        XPCFrameIndex index;
        EXPECT_THROW(index.build(frame.bytes), XPCWireError) << length;
    }
}

}  // namespace
}  // namespace kestovar
