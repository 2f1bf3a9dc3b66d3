#pragma once
// Encodes values that follow the coding interface into an XPC object tree:
// keyed containers become dictionaries, unkeyed containers arrays, signed
// integers int64 objects, unsigned integers uint64 objects, floats doubles,
// text strings, identifiers uuid objects, byte data data objects, nil the null
// object. XPCFrameEncoder writes the same message straight into its frame form.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "messaging/coder/CodingUsageError.h"
#include "messaging/coder/XPCCodingKey.h"
#include "platform/coding/Coding.h"
#include "platform/xpc/XPCObject.h"

namespace kestovar {

class XPCEncoder : public Encoder, public std::enable_shared_from_this<XPCEncoder> {
  public:
    enum class ContainerKind { keyed, unkeyed, singleValue, noContainer };

    // Encodes `value` starting at the coding path `at`; throws the value's EncodingError.
    template <class T>
    static XPCObject encode(const T& value, CodingPath at = {}) {
        if constexpr (CodingScalar<T> || CodingText<T>) {
            return encodeWith([&value](Encoder& e) { e.singleValueContainer().encode(value); }, std::move(at),
                              typeid(T));
        } else {
            return encodeWith([&value](Encoder& e) { Coding<T>::encode(value, e); }, std::move(at),
                              typeid(T));
        }
    }
    // The same for a value written by `encode` (`type` names it in errors).
    static XPCObject encodeWith(const EncodeFn& encode, CodingPath at = {},
                                const std::type_info& type = typeid(void));

    // Make encoders with std::make_shared: their containers hold on to them.
    explicit XPCEncoder(CodingPath at = {}) : codingPath_(std::move(at)) {}

    const CodingPath& codingPath() const override { return codingPath_; }
    void setCodingPath(CodingPath path) { codingPath_ = std::move(path); }
    CodingUserInfo& userInfo() override { return userInfo_; }
    const std::optional<XPCObject>& topLevelContainer() const { return topLevelContainer_; }
    ContainerKind containerKind() const { return containerKind_; }

    KeyedEncodingContainer container() override;
    UnkeyedEncodingContainer unkeyedContainer() override;
    SingleValueEncodingContainer singleValueContainer() override;

    // For the containers: the coding path grows by one key while an entry is written.
    void pushKey(CodingKey key) { codingPath_.push_back(std::move(key)); }
    void popKey() { codingPath_.pop_back(); }

  protected:
    struct Referencing {};
    explicit XPCEncoder(Referencing, CodingPath at) : codingPath_(std::move(at)) {}

  private:
    // The top-level object for a request of `kind`: made by `make` on the first request.
    XPCObject claimTopLevel(ContainerKind kind, const char* request, XPCObject (*make)());

    CodingPath codingPath_;
    CodingUserInfo userInfo_;
    std::optional<XPCObject> topLevelContainer_;
    ContainerKind containerKind_ = ContainerKind::noContainer;
};

// "keyed", "unkeyed", "singleValue", "noContainer".
std::string_view containerKindName(XPCEncoder::ContainerKind kind);

// The super encoder of a keyed container: stores what it encodes in `dictionary` under `key`.
// Each container request replaces what an earlier one stored.
class XPCDictionaryReferencingEncoder : public XPCEncoder {
  public:
    XPCDictionaryReferencingEncoder(XPCObject dictionary, CodingKey key, CodingPath at);

    const XPCObject& xpcDictionary() const { return dictionary_; }
    const CodingKey& key() const { return key_; }

    KeyedEncodingContainer container() override;
    UnkeyedEncodingContainer unkeyedContainer() override;
    SingleValueEncodingContainer singleValueContainer() override;

  private:
    XPCObject dictionary_;
    CodingKey key_;
};

// The super encoder of an unkeyed container: puts what it encodes at `index` of `array`,
// in place of the null placeholder appended for it.
class XPCArrayReferencingEncoder : public XPCEncoder {
  public:
    XPCArrayReferencingEncoder(XPCObject array, std::int64_t index, CodingPath at);

    const XPCObject& xpcArray() const { return array_; }
    std::int64_t index() const { return index_; }

    KeyedEncodingContainer container() override;
    UnkeyedEncodingContainer unkeyedContainer() override;
    SingleValueEncodingContainer singleValueContainer() override;

  private:
    XPCObject array_;
    std::int64_t index_;
};

// The XPC object of a scalar: int64 for every signed width (sign-extended), uint64 for every
// unsigned width, double for both float widths, string cut at its first NUL, uuid, data.
XPCObject xpcObjectForScalar(const ScalarView& value);
inline XPCObject xpcObjectForScalar(const ScalarValue& value) {
    return xpcObjectForScalar(scalarViewOf(value));
}

}  // namespace kestovar
