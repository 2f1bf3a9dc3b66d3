/*
 * Checks how a listener endpoint is archived: under one key with the XPC coder, and not at all
 * with other coders. The tests build endpoint objects from fresh local sockets, write them, read
 * them back and compare by object identity. Two small coders that are not the XPC ones stand at
 * the other end for the refusal cases, and throw on calls that should not happen. Reading has two
 * outcomes throughout: forms that return a pointer give null for an unusable archive, while forms
 * that must yield a value throw.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"

namespace kestovar {
namespace {

// Each call opens a new socket pair. Only the first end goes into the returned object; the second
// is closed here because nothing else would close it.
XPCObject makeEndpointObject() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    return XPCObject::endpoint(FileDescriptor(pair[0]));
}

// A keyed archiver that is not the XPC coder: it records the keys written to it.
class KeyRecordingArchiver : public Encoder {
public:
    std::set<std::string> keys;
    // Kept apart from the keys, so a test can tell an encoder that was never asked for a container
    // from one that was asked and then got no keys.
    bool containerRequested = false;

    const CodingPath& codingPath() const override { return path_; }
    CodingUserInfo& userInfo() override { return info_; }
    KeyedEncodingContainer container() override {
        containerRequested = true;
        // The container refers back to this archiver, so the archiver must outlive it.
        return KeyedEncodingContainer(std::make_shared<Keyed>(*this));
    }
    UnkeyedEncodingContainer unkeyedContainer() override { throw std::logic_error("unkeyed"); }
    SingleValueEncodingContainer singleValueContainer() override { throw std::logic_error("single value"); }

private:
    struct Keyed : KeyedEncodingContainerImpl {
        explicit Keyed(KeyRecordingArchiver& owner) : owner(owner) {}
        KeyRecordingArchiver& owner;
        const CodingPath& codingPath() const override { return owner.path_; }
        void encodeNil(const CodingKey& key) override { owner.keys.insert(key.stringValue()); }
        void encodeScalar(const CodingKey& key, ScalarValue) override {
            owner.keys.insert(key.stringValue());
        }
        // Notes the outer key only; the nested value's own encoding is not run.
        void encodeNested(const CodingKey& key, EncodeRef, const std::type_info&) override {
            owner.keys.insert(key.stringValue());
        }
        KeyedEncodingContainer nestedContainer(const CodingKey&) override {
            throw std::logic_error("nested");
        }
        UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey&) override {
            throw std::logic_error("nested");
        }
        std::shared_ptr<Encoder> superEncoder() override { throw std::logic_error("super"); }
        std::shared_ptr<Encoder> superEncoder(const CodingKey&) override { throw std::logic_error("super"); }
    };
    CodingPath path_;
    CodingUserInfo info_;
};

// A decoder that is not the XPC coder; reading anything from it is a test failure.
class ForeignDecoder : public Decoder {
public:
    const CodingPath& codingPath() const override { return path_; }
    CodingUserInfo& userInfo() override { return info_; }
    // A logic_error is not a DecodingError, so a read attempted here cannot satisfy a test that
    // expects the latter.
    KeyedDecodingContainer container() override { throw std::logic_error("read"); }
    UnkeyedDecodingContainer unkeyedContainer() override { throw std::logic_error("read"); }
    SingleValueDecodingContainer singleValueContainer() override { throw std::logic_error("read"); }

private:
    CodingPath path_;
    CodingUserInfo info_;
};

TEST(LLXPCListenerEndpoint, ArchivesUnderEndpointWithTheXPCCoderAndReadsBack) {
    LLXPCListenerEndpoint original(makeEndpointObject());
    XPCObject archive = original.archived();
    ASSERT_TRUE(archive.is(XPCType::dictionary));
    // One entry exactly: an extra key in the archive fails here.
    EXPECT_EQ(archive.count(), 1u);
    ASSERT_TRUE(archive.get("endpoint"));
    EXPECT_TRUE(archive.get("endpoint")->isSameObject(original.endpoint()));

    auto restored = LLXPCListenerEndpoint::fromArchive(archive);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->endpoint().isSameObject(original.endpoint()));
    // Through the coder's own entry points too (nil is no object).
    EXPECT_TRUE(XPCDecoder::decode<std::shared_ptr<LLXPCListenerEndpoint>>(archive));
    // Asked for a pointer, the coder turns a null object into nullptr and does not throw.
    EXPECT_EQ(XPCDecoder::decode<std::shared_ptr<LLXPCListenerEndpoint>>(XPCObject::null()), nullptr);
    EXPECT_EQ(LLXPCListenerEndpoint::fromArchive(XPCObject::null()), nullptr);
}

// A record that keeps the endpoint in its base part, written through a super encoder.
struct Holder {
    std::shared_ptr<LLXPCListenerEndpoint> endpoint;
    void encode(Encoder& encoder) const {
        auto c = encoder.container();
        c.encode(std::string("model-sync"), "name");
        // The endpoint writes its key into the "base" dictionary, not beside "name".
        endpoint->encode(*c.superEncoder("base"));
    }
};

TEST(LLXPCListenerEndpoint, NestedArchivesKeepTheEndpoint) {
    auto endpoint = std::make_shared<LLXPCListenerEndpoint>(makeEndpointObject());
    // The null element must keep its place as a null object, so the list still has two entries.
    XPCObject list =
        XPCEncoder::encode(std::vector<std::shared_ptr<LLXPCListenerEndpoint>>{endpoint, nullptr});
    ASSERT_EQ(list.count(), 2u);
    EXPECT_TRUE(list.at(0).get("endpoint")->isSameObject(endpoint->endpoint()));
    EXPECT_TRUE(list.at(1).isNull());

    XPCObject holder = XPCEncoder::encode(Holder{endpoint});
    auto base = holder.get("base");
    ASSERT_TRUE(base && base->is(XPCType::dictionary));
    EXPECT_TRUE(base->get("endpoint")->isSameObject(endpoint->endpoint()));
}

TEST(LLXPCListenerEndpoint, OtherCodersGetNothingAndReadNothing) {
    LLXPCListenerEndpoint endpoint(makeEndpointObject());
    KeyRecordingArchiver archiver;
    endpoint.encode(archiver);
    EXPECT_EQ(archiver.keys.count("endpoint"), 0u);
    // Merely asking for a container could leave an empty one in an archive, so even that is ruled
    // out.
    EXPECT_FALSE(archiver.containerRequested);

    ForeignDecoder foreign;
    EXPECT_EQ(LLXPCListenerEndpoint::decode(foreign), nullptr);
    // A constructor has no null to return, so the refusal arrives as an exception.
    EXPECT_THROW(LLXPCListenerEndpoint{foreign}, DecodingError);
}

TEST(LLXPCListenerEndpoint, ArchivesWithoutAnEndpointReadAsNoObject) {
    XPCObject wrongType = XPCObject::dictionary();
    wrongType.set("endpoint", XPCObject::string("fd 3"));
    XPCObject otherKey = XPCObject::dictionary();
    otherKey.set("lowLevelObject", makeEndpointObject());
    // In order: no key at all, the right key with a string, an endpoint under another key, a
    // number, and a bare endpoint without its dictionary.
    const XPCObject archives[] = {XPCObject::dictionary(), wrongType, otherKey, XPCObject::int64(3),
                                  makeEndpointObject()};
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.description());
        EXPECT_EQ(LLXPCListenerEndpoint::fromArchive(archive), nullptr);
        EXPECT_THROW(XPCDecoder::decode<LLXPCListenerEndpoint>(archive), DecodingError);
    }
    // Building directly from an object of the wrong type is an argument error, not a decoding
    // error.
    EXPECT_THROW(LLXPCListenerEndpoint(XPCObject::string("x")), std::invalid_argument);
}

}  // namespace
}  // namespace kestovar
