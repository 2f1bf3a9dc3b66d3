/*
 * Decodes values from a tree of XPC objects. A decoder pairs one object with a coding path and
 * hands out a container over that object: keyed for lookup by name, unkeyed for a walk by
 * position, single value for the object itself. Scalars go through readXPCScalar, while nested
 * values get a new decoder that is passed to a callback. Nested containers share their parent's
 * decoder, and so its coding path, which a scoped key extends for the length of one call. Two
 * helpers at the end round doubles to float and repair malformed UTF-8.
 */
#include "messaging/coder/XPCDecoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "messaging/coder/ScalarReader.h"
#include "messaging/coder/ScopedCodingKey.h"

namespace kestovar {

namespace {

using DecodingPathKey = ScopedCodingKey<XPCDecoder>;

// What the scalar readers need of an object of the tree.
struct TreeScalar {
    // Held by reference, so a TreeScalar must not outlive the object it wraps; readXPCScalar
    // builds one just for a single call.
    const XPCObject& object;
    XPCType type() const { return object.type(); }
    bool boolValue() const { return object.boolValue(); }
    std::int64_t int64Value() const { return object.int64Value(); }
    std::uint64_t uint64Value() const { return object.uint64Value(); }
    double doubleValue() const { return object.doubleValue(); }
    std::string_view text() const { return object.stringValue(); }
    UUID uuidValue() const { return object.uuidValue(); }
    std::span<const std::uint8_t> bytes() const { return object.dataValue(); }
};

// Callers put the key on the decoder's path before calling, so the path in the keyNotFound error
// already ends with the missing key.
XPCObject entry(const XPCObject& dictionary, const CodingKey& key, const CodingPath& path) {
    auto value = dictionary.get(key.text());
    if (!value) throw DecodingError::keyNotFound(key, {path, "Could not find key " + key.stringValue()});
    return *value;
}

// The constructor checks the object's type, so a container that exists always holds a dictionary,
// and asking for one over another type throws at once.
class DecodingKeyedContainer final : public KeyedDecodingContainerImpl {
  public:
    DecodingKeyedContainer(std::shared_ptr<XPCDecoder> decoder, XPCObject dictionary)
        : decoder_(std::move(decoder)), message_(std::move(dictionary)) {
        if (!message_.is(XPCType::dictionary))
            throw DecodingError::dataCorrupted(
                {decoder_->codingPath(), "Did not find xpc dictionary in keyed container"});
    }

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }

    std::vector<CodingKey> allKeys() const override {
        std::vector<CodingKey> keys;
        keys.reserve(message_.count());
        // Keys get a text form only: an entry named "3" is listed with no integer value. Storing
        // them as plain CodingKey loses nothing, since XPCCodingKey adds no fields.
        for (const auto& [name, value] : message_.entries()) keys.push_back(XPCCodingKey(repairedUTF8(name)));
        return keys;
    }

    bool contains(const CodingKey& key) const override { return message_.contains(key.text()); }

    // An absent key throws keyNotFound instead of counting as nil; true means the entry is there
    // and holds a null object. Use contains to test for absence.
    bool decodeNil(const CodingKey& key) override {
        DecodingPathKey hold(*decoder_, key);
        return entry(message_, key, decoder_->codingPath()).isNull();
    }

    ScalarValue decodeScalar(const CodingKey& key, ScalarKind kind) override {
        DecodingPathKey hold(*decoder_, key);
        return readXPCScalar(entry(message_, key, decoder_->codingPath()), kind, decoder_->codingPath());
    }

    void decodeNested(const CodingKey& key, const DecodeFn& decode) override {
        DecodingPathKey hold(*decoder_, key);
        auto nested = std::make_shared<XPCDecoder>(entry(message_, key, decoder_->codingPath()),
                                                   decoder_->codingPath());
        decode(*nested);
    }

    KeyedDecodingContainer nestedContainer(const CodingKey& key) override {
        DecodingPathKey hold(*decoder_, key);
        return KeyedDecodingContainer(
            std::make_shared<DecodingKeyedContainer>(decoder_, entry(message_, key, decoder_->codingPath())));
    }

    UnkeyedDecodingContainer nestedUnkeyedContainer(const CodingKey& key) override;

    // Looks up the entry named "super", and throws keyNotFound when the dictionary has none.
    std::shared_ptr<Decoder> superDecoder() override { return superDecoder(XPCCodingKey::superKey()); }
    std::shared_ptr<Decoder> superDecoder(const CodingKey& key) override {
        DecodingPathKey hold(*decoder_, key);
        return std::make_shared<XPCDecoder>(entry(message_, key, decoder_->codingPath()),
                                            decoder_->codingPath());
    }

  private:
    // Shared ownership keeps the decoder, and the coding path read through it, alive for as long
    // as the container is in use.
    std::shared_ptr<XPCDecoder> decoder_;
    XPCObject message_;
};

// A forward-only cursor over an array. Each read takes the element at currentIndex_ and moves on
// only once it has succeeded, so after a throw the index still names the element that failed.
class DecodingUnkeyedContainer final : public UnkeyedDecodingContainerImpl {
  public:
    DecodingUnkeyedContainer(std::shared_ptr<XPCDecoder> decoder, XPCObject array)
        : decoder_(std::move(decoder)), message_(std::move(array)) {
        if (!message_.is(XPCType::array))
            throw DecodingError::dataCorrupted(
                {decoder_->codingPath(), "Did not find xpc array in unkeyed container."});
    }

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }
    std::int64_t count() const override { return static_cast<std::int64_t>(message_.count()); }
    std::int64_t currentIndex() const override { return currentIndex_; }

    bool decodeNil() override {
        const XPCObject& element = next();
        if (!element.isNull()) return false;
        // Only a null is consumed. On false the index stays put, so the caller can go on to decode
        // the same element as a value.
        ++currentIndex_;
        return true;
    }

    ScalarValue decodeScalar(ScalarKind kind) override {
        const XPCObject& element = next();
        // The index serves as the path key: element 2 appears with the text "2" and the integer 2.
        DecodingPathKey hold(*decoder_, XPCCodingKey(currentIndex_));
        ScalarValue value = readXPCScalar(element, kind, decoder_->codingPath());
        ++currentIndex_;
        return value;
    }

    void decodeNested(const DecodeFn& decode) override {
        const XPCObject& element = next();
        DecodingPathKey hold(*decoder_, XPCCodingKey(currentIndex_));
        auto nested = std::make_shared<XPCDecoder>(element, decoder_->codingPath());
        decode(*nested);
        // Reached only if the callback returns; an exception from it leaves the element unread.
        ++currentIndex_;
    }

    KeyedDecodingContainer nestedContainer() override {
        const XPCObject& element = next();
        DecodingPathKey hold(*decoder_, XPCCodingKey(currentIndex_));
        KeyedDecodingContainer container(std::make_shared<DecodingKeyedContainer>(decoder_, element));
        ++currentIndex_;
        return container;
    }

    UnkeyedDecodingContainer nestedUnkeyedContainer() override {
        const XPCObject& element = next();
        DecodingPathKey hold(*decoder_, XPCCodingKey(currentIndex_));
        UnkeyedDecodingContainer container(std::make_shared<DecodingUnkeyedContainer>(decoder_, element));
        ++currentIndex_;
        return container;
    }

    std::shared_ptr<Decoder> superDecoder() override {
        const XPCObject& element = next();
        DecodingPathKey hold(*decoder_, XPCCodingKey(currentIndex_));
        auto decoder = std::make_shared<XPCDecoder>(element, decoder_->codingPath());
        ++currentIndex_;
        return decoder;
    }

  private:
    // The element at currentIndex; dataCorrupted at the end (path without an index).
    const XPCObject& next() const {
        if (currentIndex_ >= count())
            throw DecodingError::dataCorrupted({decoder_->codingPath(), "Reached end of unkeyed container."});
        // The cast cannot wrap: the index starts at 0, only grows, and was just checked against
        // the count.
        return message_.at(static_cast<std::size_t>(currentIndex_));
    }

    std::shared_ptr<XPCDecoder> decoder_;
    XPCObject message_;
    std::int64_t currentIndex_ = 0;
};

// Defined out of class because it constructs a DecodingUnkeyedContainer, which must be a complete
// type by then.
UnkeyedDecodingContainer DecodingKeyedContainer::nestedUnkeyedContainer(const CodingKey& key) {
    DecodingPathKey hold(*decoder_, key);
    return UnkeyedDecodingContainer(
        std::make_shared<DecodingUnkeyedContainer>(decoder_, entry(message_, key, decoder_->codingPath())));
}

// Has no position and does no type check of its own, so the same object can be read repeatedly.
// The path gains no key, because the value sits where the decoder does.
class DecodingSingleValueContainer final : public SingleValueDecodingContainerImpl {
  public:
    explicit DecodingSingleValueContainer(std::shared_ptr<XPCDecoder> decoder) : decoder_(std::move(decoder)) {}

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }
    bool decodeNil() override { return decoder_->underlyingMessage().isNull(); }
    ScalarValue decodeScalar(ScalarKind kind) override {
        return readXPCScalar(decoder_->underlyingMessage(), kind, decoder_->codingPath());
    }
    void decodeNested(const DecodeFn& decode) override {
        auto nested = std::make_shared<XPCDecoder>(decoder_->underlyingMessage(), decoder_->codingPath());
        decode(*nested);
    }

  private:
    std::shared_ptr<XPCDecoder> decoder_;
};

}  // namespace

void XPCDecoder::decodeWith(const XPCObject& message, const DecodeFn& decode) {
    // The decoder must be owned by a shared_ptr: its container methods call shared_from_this,
    // which throws std::bad_weak_ptr on an object that has no such owner.
    auto decoder = std::make_shared<XPCDecoder>(message);
    decode(*decoder);
}

KeyedDecodingContainer XPCDecoder::container() {
    return KeyedDecodingContainer(std::make_shared<DecodingKeyedContainer>(shared_from_this(), underlyingMessage_));
}

UnkeyedDecodingContainer XPCDecoder::unkeyedContainer() {
    return UnkeyedDecodingContainer(
        std::make_shared<DecodingUnkeyedContainer>(shared_from_this(), underlyingMessage_));
}

SingleValueDecodingContainer XPCDecoder::singleValueContainer() {
    return SingleValueDecodingContainer(std::make_shared<DecodingSingleValueContainer>(shared_from_this()));
}

ScalarValue readXPCScalar(const XPCObject& object, ScalarKind kind, const CodingPath& path) {
    // The explicit return type makes the lambda hand back a reference; without it, each call would
    // copy the path.
    return readScalarFrom(TreeScalar{object}, kind, [&]() -> const CodingPath& { return path; });
}

namespace scalar_reading {

float nearestFloat(double value) {
    constexpr double max = std::numeric_limits<float>::max();
    // Half a unit in the last place above the largest float: from there on, rounding gives infinity.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // NaN compares false with everything, so it would slip past both range tests below.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(value) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
    // Converting a double beyond the float range is undefined in C++, so this band is clamped by
    // hand. For example, 3.4028235e38 lies just above the largest float and becomes it, while
    // 3.4028236e38 passes the overflow bound and has already become infinity.
    if (std::fabs(value) > max) return static_cast<float>(std::copysign(max, value));
    return static_cast<float>(value);
}

}  // namespace scalar_reading

std::string repairedUTF8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    // Plain ASCII, the common case, needs no walk.
    if (xpc_wire::isPlainASCII(bytes)) return std::string(bytes);
    std::string out;
    // Only a first guess: a single bad byte turns into the three bytes of U+FFFD, so the result
    // can outgrow the input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;   // no overlong forms
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;   // no overlong forms
            if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        }
        // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each one met here is replaced on
        // its own.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence is replaced as one unit.
        std::size_t valid = 1;
        // Stops at the first byte that does not fit or at the end of input, so a cut-off sequence
        // is never read past the end. The narrowed range applies to the second byte alone.
        while (valid < length && i + valid < n) {
            unsigned char c = at(i + valid);
            bool ok = valid == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++valid;
        }
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;
        }
        // Skips only the bytes that fitted, at least one, so the loop always advances and the byte
        // that broke the sequence is examined afresh. E2 82 41 gives one U+FFFD and then "A"; ED
        // A0 80 gives three, since A0 is above the 9F limit and neither A0 nor 80 can start a
        // sequence.
        i += valid;
    }
    return out;
}

}  // namespace kestovar
