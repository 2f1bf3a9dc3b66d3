#pragma once
// Rebuilds values from an XPC object tree, reading the encoder's mapping
// strictly: an object is accepted only where it has exactly the XPC type that
// the mapping gives for what is asked (no conversion between kinds).
#include <memory>

#include "messaging/coder/ScalarReader.h"
#include "messaging/coder/XPCCodingKey.h"
#include "platform/coding/Coding.h"
#include "platform/xpc/XPCObject.h"

namespace kestovar {

class XPCDecoder : public Decoder, public std::enable_shared_from_this<XPCDecoder> {
  public:
    // Builds a T from `message` with an empty coding path; throws the construction's DecodingError.
    template <class T>
    static T decode(const XPCObject& message) {
        auto decoder = std::make_shared<XPCDecoder>(message);
        if constexpr (CodingScalar<T>) {
            return decoder->singleValueContainer().template decode<T>();
        } else {
            return Coding<T>::decode(*decoder);
        }
    }
    // The same for a value read by `decode` (factories, polymorphic types).
    static void decodeWith(const XPCObject& message, const DecodeFn& decode);

    // Make decoders with std::make_shared: their containers hold on to them.
    explicit XPCDecoder(XPCObject message, CodingPath at = {})
        : underlyingMessage_(std::move(message)), codingPath_(std::move(at)) {}

    const XPCObject& underlyingMessage() const { return underlyingMessage_; }
    const CodingPath& codingPath() const override { return codingPath_; }
    void setCodingPath(CodingPath path) { codingPath_ = std::move(path); }
    CodingUserInfo& userInfo() override { return userInfo_; }

    // dataCorrupted "Did not find xpc dictionary in keyed container" unless the message is a dictionary.
    KeyedDecodingContainer container() override;
    // dataCorrupted "Did not find xpc array in unkeyed container." unless the message is an array.
    UnkeyedDecodingContainer unkeyedContainer() override;
    SingleValueDecodingContainer singleValueContainer() override;

    // For the containers: the coding path grows by one key while an entry is read.
    void pushKey(CodingKey key) { codingPath_.push_back(std::move(key)); }
    void popKey() { codingPath_.pop_back(); }

  private:
    XPCObject underlyingMessage_;
    CodingPath codingPath_;
    CodingUserInfo userInfo_;
};

// Reads a scalar of `kind` from `object`: typeMismatch "Type mismatch." at `path` when the XPC
// type differs; an integer that does not fit the requested width fails as dataCorrupted; text is
// read as UTF-8 with ill-formed sequences replaced by U+FFFD.
ScalarValue readXPCScalar(const XPCObject& object, ScalarKind kind, const CodingPath& path);


}  // namespace kestovar
