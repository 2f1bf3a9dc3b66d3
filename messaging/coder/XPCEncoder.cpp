/*
 * Builds a tree of XPC objects while a value asks its encoder for containers.
 * XPCEncoder::encodeWith makes a fresh encoder, runs the value's encode function on it and returns
 * the top-level object left behind; a nested value goes through encodeWith again and its result is
 * stored in the parent's container. Nested containers are put into their parent first and filled
 * afterwards, which relies on copies of an XPCObject naming the same object. Containers of one
 * encoder share its coding path, so a key goes on before an entry is encoded and comes off after
 * it. Super encoders write into the parent's dictionary or array instead of a top-level object.
 */
#include "messaging/coder/XPCEncoder.h"

#include <new>
#include <utility>
#include <variant>

#include "messaging/coder/NestedFailure.h"
#include "messaging/coder/ScopedCodingKey.h"

namespace kestovar {

namespace {

using InsertFn = std::function<void(XPCObject)>;

using PathKey = ScopedCodingKey<XPCEncoder>;

// Encodes a nested value for a keyed or unkeyed container at the encoder's current path (which
// already ends with the entry's key). An EncodingError passes on unchanged; any other failure
// of the value becomes invalidValue at that path.
XPCObject encodeNestedEntry(const XPCEncoder& encoder, EncodeRef encode, const std::type_info& type) {
    // The nested encoder gets its own copy of the path, so the keys it pushes do not touch the
    // path read here for errors.
    return encodeNestedValue(
        type, [&]() -> const CodingPath& { return encoder.codingPath(); },
        [&] { return XPCEncoder::encodeWith(encode, encoder.codingPath(), type); });
}

// Guards the containers against being built over an object of another kind, which their later set
// and append calls could not use. The error carries the object's description and the encoder's
// path.
void requireType(const XPCObject& object, XPCType type, const XPCEncoder& encoder) {
    if (!object.is(type))
        throw EncodingError::invalidValue(object.description(), {encoder.codingPath(), "Internal error"});
}

class KeyedContainer final : public KeyedEncodingContainerImpl {
  public:
    KeyedContainer(std::shared_ptr<XPCEncoder> encoder, XPCObject dictionary)
        : encoder_(std::move(encoder)), message_(std::move(dictionary)) {
        // Checks the members, because the constructor's parameters have been moved from by now.
        requireType(message_, XPCType::dictionary, *encoder_);
    }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    // Stores an explicit null object, so the key is present and differs from one that was never
    // written.
    void encodeNil(const CodingKey& key) override { message_.set(key.text(), XPCObject::null()); }
    void encodeScalar(const CodingKey& key, ScalarValue value) override {
        message_.set(key.text(), xpcObjectForScalar(value));
    }
    void encodeScalarView(const CodingKey& key, const ScalarView& value) override {
        message_.set(key.text(), xpcObjectForScalar(value));
    }
    // The key goes on the path before the value is encoded, since both the nested encoder and its
    // errors take the path from there. The entry is set only once the value is complete: if
    // encoding throws, the dictionary is left without it.
    void encodeNested(const CodingKey& key, EncodeRef encode, const std::type_info& type) override {
        PathKey hold(*encoder_, key);
        message_.set(key.text(), encodeNestedEntry(*encoder_, encode, type));
    }
    KeyedEncodingContainer nestedContainer(const CodingKey& key) override {
        PathKey hold(*encoder_, key);
        XPCObject dictionary = XPCObject::dictionary();
        // Stored while still empty, so a nested container that receives no entries still leaves an
        // empty dictionary under the key.
        message_.set(key.text(), dictionary);
        return KeyedEncodingContainer(std::make_shared<KeyedContainer>(encoder_, dictionary));
    }
    UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey& key) override;
    std::shared_ptr<Encoder> superEncoder() override { return superEncoder(XPCCodingKey::superKey()); }
    // Writes nothing to the dictionary yet: the entry appears when the returned encoder hands out
    // a keyed or unkeyed container or receives a single value. The path is copied while the key is
    // on it, so the returned encoder keeps the key after this call.
    std::shared_ptr<Encoder> superEncoder(const CodingKey& key) override {
        PathKey hold(*encoder_, key);
        return std::make_shared<XPCDictionaryReferencingEncoder>(message_, key, encoder_->codingPath());
    }

  private:
    std::shared_ptr<XPCEncoder> encoder_;
    XPCObject message_;
};

class UnkeyedContainer final : public UnkeyedEncodingContainerImpl {
  public:
    UnkeyedContainer(std::shared_ptr<XPCEncoder> encoder, XPCObject array)
        : encoder_(std::move(encoder)), message_(std::move(array)) {
        requireType(message_, XPCType::array, *encoder_);
    }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    std::int64_t count() const override { return static_cast<std::int64_t>(message_.count()); }
    void encodeNil() override { message_.append(XPCObject::null()); }
    void encodeScalar(ScalarValue value) override { message_.append(xpcObjectForScalar(value)); }
    void encodeScalarView(const ScalarView& value) override { message_.append(xpcObjectForScalar(value)); }
    void encodeNested(EncodeRef encode, const std::type_info& type) override {
        // The key is the index the element is about to get, so count() must be read before the
        // append: with two elements present, the third is encoded under index 2.
        PathKey hold(*encoder_, XPCCodingKey(count()));
        message_.append(encodeNestedEntry(*encoder_, encode, type));
    }
    KeyedEncodingContainer nestedContainer() override {
        PathKey hold(*encoder_, XPCCodingKey(count()));
        XPCObject dictionary = XPCObject::dictionary();
        message_.append(dictionary);
        return KeyedEncodingContainer(std::make_shared<KeyedContainer>(encoder_, dictionary));
    }
    UnkeyedEncodingContainer nestedUnkeyedContainer() override {
        PathKey hold(*encoder_, XPCCodingKey(count()));
        XPCObject array = XPCObject::array();
        message_.append(array);
        return UnkeyedEncodingContainer(std::make_shared<UnkeyedContainer>(encoder_, array));
    }
    // Reserves the slot at once with a null, so elements appended before the super encoder is used
    // cannot shift it. With two elements present the path key is 2, the append raises the count to
    // 3, and count() - 1 gives index 2 again. If the super encoder is never used, the null stays.
    std::shared_ptr<Encoder> superEncoder() override {
        PathKey hold(*encoder_, XPCCodingKey(count()));
        message_.append(XPCObject::null());
        return std::make_shared<XPCArrayReferencingEncoder>(message_, count() - 1, encoder_->codingPath());
    }

  private:
    std::shared_ptr<XPCEncoder> encoder_;
    XPCObject message_;
};

// Defined here because it needs the complete UnkeyedContainer.
UnkeyedEncodingContainer KeyedContainer::nestedUnkeyedContainer(const CodingKey& key) {
    PathKey hold(*encoder_, key);
    XPCObject array = XPCObject::array();
    message_.set(key.text(), array);
    return UnkeyedEncodingContainer(std::make_shared<UnkeyedContainer>(encoder_, array));
}

// Hands one finished object to a callable that knows where it belongs: the encoder's top-level
// slot, a dictionary entry or an array element. With the callables used here a second value
// replaces the first.
class SingleValueContainer final : public SingleValueEncodingContainerImpl {
  public:
    SingleValueContainer(std::shared_ptr<XPCEncoder> encoder, InsertFn insert)
        : encoder_(std::move(encoder)), insert_(std::move(insert)) {}

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    void encodeNil() override { insert_(XPCObject::null()); }
    void encodeScalar(ScalarValue value) override { insert_(xpcObjectForScalar(value)); }
    void encodeScalarView(const ScalarView& value) override { insert_(xpcObjectForScalar(value)); }
    // Here a failure passes on unchanged, whatever it is.
    void encodeNested(EncodeRef encode, const std::type_info& type) override {
        // A single value adds no level to the tree, so the nested encoder starts at the same path,
        // without a further key.
        insert_(XPCEncoder::encodeWith(encode, encoder_->codingPath(), type));
    }

  private:
    std::shared_ptr<XPCEncoder> encoder_;
    InsertFn insert_;
};

// Asking for a keyed container after an unkeyed one reads "XPCEncoder: a keyed container requested
// on an encoder whose container is unkeyed".
[[noreturn]] void conflictingRequest(const char* request, XPCEncoder::ContainerKind kind) {
    throw CodingUsageError(std::string("XPCEncoder: ") + request +
                           " requested on an encoder whose container is " +
                           std::string(containerKindName(kind)));
}

}  // namespace

std::string_view containerKindName(XPCEncoder::ContainerKind kind) {
    switch (kind) {
        case XPCEncoder::ContainerKind::keyed:
            return "keyed";
        case XPCEncoder::ContainerKind::unkeyed:
            return "unkeyed";
        case XPCEncoder::ContainerKind::singleValue:
            return "singleValue";
        case XPCEncoder::ContainerKind::noContainer:
            return "noContainer";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

XPCObject xpcObjectForScalar(const ScalarView& value) {
    return std::visit(
        [](const auto& v) -> XPCObject {
            using V = std::decay_t<decltype(v)>;
            // The order of the tests matters. bool counts as unsigned in the type traits and would
            // end up as a uint64 object, and float and double count as signed and would be cut to
            // int64, so both are taken out before the signedness test. What is left splits by
            // sign: an int8 of -1 becomes int64 -1, a uint8 of 255 becomes uint64 255.
            if constexpr (std::is_same_v<V, bool>) {
                return XPCObject::boolean(v);
            } else if constexpr (std::is_same_v<V, std::string_view>) {
                return XPCObject::string(v);
            } else if constexpr (std::is_same_v<V, UUID>) {
                return XPCObject::uuid(v);
            } else if constexpr (std::is_same_v<V, std::span<const std::uint8_t>>) {
                return XPCObject::data(std::vector<std::uint8_t>(v.begin(), v.end()));
            } else if constexpr (std::is_floating_point_v<V>) {
                return XPCObject::float64(static_cast<double>(v));
            } else if constexpr (std::is_signed_v<V>) {
                return XPCObject::int64(static_cast<std::int64_t>(v));
            } else {
                return XPCObject::uint64(static_cast<std::uint64_t>(v));
            }
        },
        value);
}

// The encoder must be owned by a shared_ptr, because container requests call shared_from_this. A
// value that asks for a keyed container and writes nothing gives an empty dictionary; one that
// asks for no container, or takes a single-value container and leaves it unused, gives
// invalidValue.
XPCObject XPCEncoder::encodeWith(const EncodeFn& encode, CodingPath at, const std::type_info& type) {
    auto encoder = std::make_shared<XPCEncoder>(std::move(at));
    encode(*encoder);
    if (!encoder->topLevelContainer_) {
        throw EncodingError::invalidValue(
            codingTypeName(type), {encoder->codingPath(), "Top-level value did not encode any values."});
    }
    return *encoder->topLevelContainer_;
}

// Repeated requests of one kind return the same object, so two keyed containers of an encoder fill
// one dictionary. A request of another kind throws CodingUsageError and leaves the first object as
// it was.
XPCObject XPCEncoder::claimTopLevel(ContainerKind kind, const char* request, XPCObject (*make)()) {
    if (containerKind_ == ContainerKind::noContainer) {
        topLevelContainer_ = make();
        containerKind_ = kind;
    } else if (containerKind_ != kind) {
        conflictingRequest(request, containerKind_);
    }
    return *topLevelContainer_;
}

KeyedEncodingContainer XPCEncoder::container() {
    XPCObject dictionary = claimTopLevel(ContainerKind::keyed, "a keyed container", &XPCObject::dictionary);
    return KeyedEncodingContainer(std::make_shared<KeyedContainer>(shared_from_this(), dictionary));
}

UnkeyedEncodingContainer XPCEncoder::unkeyedContainer() {
    XPCObject array =
        claimTopLevel(ContainerKind::unkeyed, "an unkeyed container", [] { return XPCObject::array(); });
    return UnkeyedEncodingContainer(std::make_shared<UnkeyedContainer>(shared_from_this(), array));
}

// Unlike the keyed and unkeyed requests, this one may be made only once, and only before any
// other. The kind is claimed here, but the top-level object appears only when a value is written,
// which is how encodeWith notices an unused container.
SingleValueEncodingContainer XPCEncoder::singleValueContainer() {
    if (containerKind_ != ContainerKind::noContainer)
        conflictingRequest("a single-value container", containerKind_);
    containerKind_ = ContainerKind::singleValue;
    // The container keeps the encoder alive, so the callable may point at it.
    XPCEncoder* self = this;
    return SingleValueEncodingContainer(std::make_shared<SingleValueContainer>(
        shared_from_this(), [self](XPCObject object) { self->topLevelContainer_ = std::move(object); }));
}

// The overrides below go past claimTopLevel, so the base's kind stays noContainer and requests of
// different kinds do not conflict.
XPCDictionaryReferencingEncoder::XPCDictionaryReferencingEncoder(XPCObject dictionary, CodingKey key,
                                                                 CodingPath at)
    : XPCEncoder(Referencing{}, std::move(at)), dictionary_(std::move(dictionary)), key_(std::move(key)) {}

KeyedEncodingContainer XPCDictionaryReferencingEncoder::container() {
    XPCObject dictionary = XPCObject::dictionary();
    dictionary_.set(key_.text(), dictionary);
    return KeyedEncodingContainer(std::make_shared<KeyedContainer>(shared_from_this(), dictionary));
}

UnkeyedEncodingContainer XPCDictionaryReferencingEncoder::unkeyedContainer() {
    XPCObject array = XPCObject::array();
    dictionary_.set(key_.text(), array);
    return UnkeyedEncodingContainer(std::make_shared<UnkeyedContainer>(shared_from_this(), array));
}

SingleValueEncodingContainer XPCDictionaryReferencingEncoder::singleValueContainer() {
    // The callable captures the dictionary and the name themselves, so it needs no pointer back to
    // this encoder. Nothing is stored until a value is written.
    XPCObject dictionary = dictionary_;
    std::string name = key_.stringValue();
    return SingleValueEncodingContainer(std::make_shared<SingleValueContainer>(
        shared_from_this(),
        [dictionary, name](XPCObject object) mutable { dictionary.set(name, std::move(object)); }));
}

XPCArrayReferencingEncoder::XPCArrayReferencingEncoder(XPCObject array, std::int64_t index, CodingPath at)
    : XPCEncoder(Referencing{}, std::move(at)), array_(std::move(array)), index_(index) {}

KeyedEncodingContainer XPCArrayReferencingEncoder::container() {
    XPCObject dictionary = XPCObject::dictionary();
    // Takes the place of the null that superEncoder appended; the index was count() - 1 after that
    // append, so it is not negative.
    array_.setAt(static_cast<std::size_t>(index_), dictionary);
    return KeyedEncodingContainer(std::make_shared<KeyedContainer>(shared_from_this(), dictionary));
}

UnkeyedEncodingContainer XPCArrayReferencingEncoder::unkeyedContainer() {
    XPCObject array = XPCObject::array();
    array_.setAt(static_cast<std::size_t>(index_), array);
    return UnkeyedEncodingContainer(std::make_shared<UnkeyedContainer>(shared_from_this(), array));
}

SingleValueEncodingContainer XPCArrayReferencingEncoder::singleValueContainer() {
    XPCObject array = array_;
    std::int64_t index = index_;
    return SingleValueEncodingContainer(
        std::make_shared<SingleValueContainer>(shared_from_this(), [array, index](XPCObject object) mutable {
            // The sign is tested before the cast, which would turn -1 into a huge index. In an
            // array of three, indexes 0 to 2 pass and 3 throws.
            if (index < 0 || static_cast<std::size_t>(index) >= array.count())
                throw EncodingError::invalidValue(object.description(), {CodingPath{}, "Internal Error"});
            array.setAt(static_cast<std::size_t>(index), std::move(object));
        }));
}

}  // namespace kestovar
