#pragma once
// The coding interface: a value encodes itself onto an Encoder and is built
// back from a Decoder, through keyed, unkeyed or single-value containers.
// Concrete coders (the XPC message coder) implement the *Impl classes; values
// only see the container handles below.
//
// Convention for every record that travels:
//     void encode(Encoder& encoder) const;     // writes through exactly one container kind
//     explicit T(Decoder& decoder);            // throws DecodingError
// Errors are thrown: EncodingError while encoding, DecodingError while decoding.
//
//     void Endpoint::encode(Encoder& encoder) const {
//         auto c = encoder.container();
//         c.encode(host, "host");
//         c.encode(port, "port");                  // uint16_t: the field type fixes the signedness
//         c.encodeIfPresent(hostName, "hostName"); // std::optional: left out when absent
//     }
//     Endpoint::Endpoint(Decoder& decoder) {
//         auto c = decoder.container();
//         host = c.decode<IPAddress>("host");
//         port = c.decode<uint16_t>("port");
//         hostName = c.decodeIfPresent<std::string>("hostName");
//     }
//
// Values other than records code through Coding<T> (specialise it for enumerations,
// or use encodeRawValue/decodeRawValue). Provided: std::optional, std::vector, std::set,
// std::unordered_set, std::map / std::unordered_map (text keys and integer keys become
// keyed containers, other keys an array of key, value, key, value...), std::shared_ptr and
// std::unique_ptr (coded as the object they point to, null as nil), Date (seconds since the
// reference date), ClosedRange (two-element array).
// UUID and byte data are scalar kinds of their own: a coder writes them as its identifier and
// data values. Byte data is written from std::vector<uint8_t> or std::span<const uint8_t> and read
// as CodingData (or std::vector<uint8_t>).
#include <algorithm>
#include <any>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coding/UUID.h"
#include "platform/core/Date.h"

namespace kestovar {

// ---------------------------------------------------------------------------------------------
// Keys, paths, user info

// A key: a text form and an optional integer form. Coders use the text form.
// A key made from a C string or a string view refers to that text (keys are made at the call
// that reads or writes an entry, from text that outlives the call); every copy or move of a key
// owns its text, so keys kept in paths and errors never refer to anything else.
class CodingKey {
  public:
    CodingKey(const char* stringValue) : text_(stringValue) {}
    CodingKey(std::string_view stringValue) : text_(stringValue) {}
    CodingKey(std::string stringValue) : owned_(std::move(stringValue)), text_(owned_) {}
    CodingKey(std::string stringValue, std::optional<std::int64_t> intValue)
        : owned_(std::move(stringValue)), text_(owned_), int_(intValue) {}
    CodingKey(const CodingKey& other) : owned_(other.text_), text_(owned_), int_(other.int_) {}
    CodingKey(CodingKey&& other) noexcept : int_(other.int_) { take(std::move(other)); }
    CodingKey& operator=(const CodingKey& other) {
        if (this != &other) {
            owned_.assign(other.text_);
            text_ = owned_;
            int_ = other.int_;
        }
        return *this;
    }
    CodingKey& operator=(CodingKey&& other) noexcept {
        if (this != &other) {
            int_ = other.int_;
            take(std::move(other));
        }
        return *this;
    }
    // The key of an array position: text form = the decimal integer.
    static CodingKey index(std::int64_t i) { return CodingKey(std::to_string(i), i); }

    std::string_view text() const { return text_; }
    std::string stringValue() const { return std::string(text_); }
    const std::optional<std::int64_t>& intValue() const { return int_; }
    bool operator==(const CodingKey& other) const { return text_ == other.text_ && int_ == other.int_; }

  private:
    void take(CodingKey&& other) noexcept {
        if (other.text_.data() == other.owned_.data() && !other.owned_.empty()) {
            owned_ = std::move(other.owned_);
        } else {
            owned_.assign(other.text_);
        }
        text_ = owned_;
    }

    std::string owned_;
    std::string_view text_;
    std::optional<std::int64_t> int_;
};

// Outermost key first.
using CodingPath = std::vector<CodingKey>;
// The keys' texts joined by "." ("payload.flow.identifier"); empty for the empty path.
std::string codingPathText(const CodingPath& path);

using CodingUserInfo = std::map<std::string, std::any>;

// ---------------------------------------------------------------------------------------------
// Scalars

enum class ScalarKind : std::uint8_t {
    boolean,
    int8,
    int16,
    int32,
    int64,
    uint8,
    uint16,
    uint32,
    uint64,
    float32,
    float64,
    string,
    uuid,
    data
};

// Byte data as read from a coder: up to 16 bytes (an address) inline, longer data on the heap.
class CodingData {
  public:
    CodingData() = default;
    explicit CodingData(std::span<const std::uint8_t> bytes) { assign(bytes); }
    CodingData(const CodingData& other) { assign(other.bytes()); }
    CodingData& operator=(const CodingData& other) {
        if (this != &other) assign(other.bytes());
        return *this;
    }
    CodingData(CodingData&&) noexcept = default;
    CodingData& operator=(CodingData&&) noexcept = default;

    std::span<const std::uint8_t> bytes() const {
        return {heap_.empty() ? inline_ : heap_.data(), size_};
    }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> toVector() const { return {bytes().begin(), bytes().end()}; }
    bool operator==(const CodingData& other) const {
        return size_ == other.size_ && std::equal(bytes().begin(), bytes().end(), other.bytes().begin());
    }

  private:
    void assign(std::span<const std::uint8_t> bytes) {
        size_ = bytes.size();
        if (size_ <= sizeof inline_) {
            heap_.clear();
            std::copy(bytes.begin(), bytes.end(), inline_);
        } else {
            heap_.assign(bytes.begin(), bytes.end());
        }
    }

    std::uint8_t inline_[16]{};
    std::size_t size_ = 0;
    std::vector<std::uint8_t> heap_;
};

// Indexed like ScalarKind.
using ScalarValue = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                                 std::uint16_t, std::uint32_t, std::uint64_t, float, double, std::string, UUID,
                                 CodingData>;
// A scalar as it is written: text and data are views of the caller's storage. Indexed like ScalarKind.
using ScalarView = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                                std::uint16_t, std::uint32_t, std::uint64_t, float, double, std::string_view,
                                UUID, std::span<const std::uint8_t>>;
inline ScalarKind scalarKindOf(const ScalarView& v) {
    return static_cast<ScalarKind>(v.index());
}
// The owning form of a view, and the view of an owning value (valid while it is).
ScalarValue toScalarValue(const ScalarView& view);
ScalarView scalarViewOf(const ScalarValue& value);

// "Bool", "Int8", ..., "UInt64", "Float", "Double", "String", "UUID", "Data": the type named in errors.
std::string_view scalarKindName(ScalarKind kind);
inline ScalarKind scalarKindOf(const ScalarValue& v) {
    return static_cast<ScalarKind>(v.index());
}

namespace coding_detail {
template <class T>
struct ScalarFor {
    using type = void;
};
template <>
struct ScalarFor<bool> {
    using type = bool;
};
template <>
struct ScalarFor<float> {
    using type = float;
};
template <>
struct ScalarFor<double> {
    using type = double;
};
template <>
struct ScalarFor<std::string> {
    using type = std::string;
};
template <>
struct ScalarFor<UUID> {
    using type = UUID;
};
template <>
struct ScalarFor<CodingData> {
    using type = CodingData;
};
template <class T>
inline constexpr bool isCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !isCharacter<T>) struct ScalarFor<T> {
    template <std::size_t N, bool S>
    static auto pick() {
        if constexpr (N == 1)
            return std::conditional_t<S, std::int8_t, std::uint8_t>{};
        else if constexpr (N == 2)
            return std::conditional_t<S, std::int16_t, std::uint16_t>{};
        else if constexpr (N == 4)
            return std::conditional_t<S, std::int32_t, std::uint32_t>{};
        else
            return std::conditional_t<S, std::int64_t, std::uint64_t>{};
    }
    using type = decltype(pick<sizeof(T), std::is_signed_v<T>>());
};
}  // namespace coding_detail

// The scalar kinds the coder writes directly: bool, every integer type (not characters),
// float, double, std::string, UUID, CodingData.
template <class T>
concept CodingScalar = !std::is_void_v<typename coding_detail::ScalarFor<std::remove_cvref_t<T>>::type>;
// Text given as const char* or std::string_view codes as a string scalar.
template <class T>
concept CodingText = !CodingScalar<T> && std::is_convertible_v<const T&, std::string_view>;
// Byte buffers written as data: std::vector<uint8_t> and std::span<const uint8_t>.
template <class T>
concept CodingBytes = std::is_same_v<std::remove_cvref_t<T>, std::vector<std::uint8_t>> ||
                      std::is_same_v<std::remove_cvref_t<T>, std::span<const std::uint8_t>>;

template <CodingScalar T>
using ScalarStorage = typename coding_detail::ScalarFor<std::remove_cvref_t<T>>::type;
template <CodingScalar T>
constexpr ScalarKind scalarKindFor() {
    return static_cast<ScalarKind>(ScalarValue(std::in_place_type<ScalarStorage<T>>).index());
}
template <CodingScalar T>
ScalarValue toScalar(const T& v) {
    return ScalarValue(std::in_place_type<ScalarStorage<T>>, static_cast<ScalarStorage<T>>(v));
}
// The view of a scalar, text or byte buffer; valid while `v` is.
template <CodingScalar T>
ScalarView toScalarView(const T& v) {
    if constexpr (std::is_same_v<ScalarStorage<T>, std::string>) {
        return ScalarView(std::in_place_type<std::string_view>, std::string_view(v));
    } else if constexpr (std::is_same_v<ScalarStorage<T>, CodingData>) {
        return ScalarView(std::in_place_type<std::span<const std::uint8_t>>, v.bytes());
    } else {
        return ScalarView(std::in_place_type<ScalarStorage<T>>, static_cast<ScalarStorage<T>>(v));
    }
}
// `v` must hold the kind scalarKindFor<T>() (coders return exactly the kind asked for).
template <CodingScalar T>
T fromScalar(ScalarValue&& v) {
    return static_cast<T>(std::get<ScalarStorage<T>>(std::move(v)));
}

// The kinds a coder can hand over as a plain value: every kind but text and data.
constexpr bool isFixedScalarKind(ScalarKind kind) {
    return kind != ScalarKind::string && kind != ScalarKind::data;
}
template <class T>
concept FixedCodingScalar = CodingScalar<T> && isFixedScalarKind(scalarKindFor<T>());

// Stores `value`, of the fixed kind `kind`, at `out`, which holds that kind's type (ScalarStorage).
// A value of another kind (a coder breaking its word) fails as std::get would, writing nothing.
inline void storeFixedScalar(ScalarValue&& value, ScalarKind kind, void* out) {
    if (value.index() != static_cast<std::size_t>(kind)) [[unlikely]]
        throw std::bad_variant_access();
    std::visit(
        [out](auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_trivially_copyable_v<V>) *static_cast<V*>(out) = v;
        },
        value);
}

// Readable name of a C++ type for error texts ("kestovar::Flow").
std::string codingTypeName(const std::type_info& type);

// ---------------------------------------------------------------------------------------------
// Errors

struct CodingErrorContext {
    CodingErrorContext(CodingPath path = {}, std::string description = {},
                       std::exception_ptr underlying = nullptr)
        : codingPath(std::move(path)),
          debugDescription(std::move(description)),
          underlyingError(underlying) {}

    CodingPath codingPath;
    std::string debugDescription;
    std::exception_ptr underlyingError;  // coders here never set it
};

class KeyedDecodingContainer;
class UnkeyedDecodingContainer;
class SingleValueDecodingContainer;

class EncodingError : public std::exception {
  public:
    enum class Kind { invalidValue };

    // `value` describes the value that failed to encode (its type name or text).
    static EncodingError invalidValue(std::string value, CodingErrorContext context);

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }
    const CodingErrorContext& context() const { return context_; }
    const CodingPath& codingPath() const { return context_.codingPath; }
    const std::string& debugDescription() const { return context_.debugDescription; }
    // "invalidValue(<value>, codingPath: \"a.b\", debugDescription: \"...\")"
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    EncodingError(Kind kind, std::string value, CodingErrorContext context);
    Kind kind_;
    std::string value_;
    CodingErrorContext context_;
    std::string text_;
};

class DecodingError : public std::exception {
  public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    // `type` names the requested type (scalarKindName or codingTypeName).
    static DecodingError typeMismatch(std::string type, CodingErrorContext context);
    static DecodingError valueNotFound(std::string type, CodingErrorContext context);
    static DecodingError keyNotFound(CodingKey key, CodingErrorContext context);
    static DecodingError dataCorrupted(CodingErrorContext context);

    // Data-corrupted errors for a value read from a container; the path is the container's
    // path plus `key`, plus the current index, or unchanged, respectively.
    static DecodingError dataCorruptedError(const CodingKey& key, const KeyedDecodingContainer& container,
                                            std::string debugDescription);
    static DecodingError dataCorruptedError(const UnkeyedDecodingContainer& container,
                                            std::string debugDescription);
    static DecodingError dataCorruptedError(const SingleValueDecodingContainer& container,
                                            std::string debugDescription);

    Kind kind() const { return kind_; }
    // The requested type of typeMismatch / valueNotFound; empty otherwise.
    const std::string& type() const { return type_; }
    // The missing key of keyNotFound.
    const std::optional<CodingKey>& key() const { return key_; }
    const CodingErrorContext& context() const { return context_; }
    const CodingPath& codingPath() const { return context_.codingPath; }
    const std::string& debugDescription() const { return context_.debugDescription; }
    // "typeMismatch(Int32, codingPath: \"a.b\", debugDescription: \"Type mismatch.\")"
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    DecodingError(Kind kind, std::string type, std::optional<CodingKey> key, CodingErrorContext context);
    Kind kind_;
    std::string type_;
    std::optional<CodingKey> key_;
    CodingErrorContext context_;
    std::string text_;
};

std::string_view encodingErrorKindName(EncodingError::Kind kind);  // "invalidValue"
std::string_view decodingErrorKindName(DecodingError::Kind kind);  // "typeMismatch", ...

// ---------------------------------------------------------------------------------------------
// Encoding

class Encoder;
class Decoder;
class KeyedEncodingContainer;
class UnkeyedEncodingContainer;
class SingleValueEncodingContainer;

// Writes one nested value onto the encoder it is given.
using EncodeFn = std::function<void(Encoder&)>;

// A callable borrowed for the length of one call: no copy, no allocation, one indirect call.
// Only for parameters: it refers to the callable it was made from.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f) noexcept  // NOLINT: made implicitly from any callable, like std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              // A void signature drops what the callable returns, as std::function does.
              if constexpr (std::is_void_v<R>) {
                  std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
              } else {
                  return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
              }
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

// What containers hand a coder for a nested value: the writer, borrowed for the call.
using EncodeRef = FunctionRef<void(Encoder&)>;
// Reads one nested value from the decoder it is given; borrowed for the call like EncodeRef
// (a nested value costs no std::function to make and destroy).
using DecodeFn = FunctionRef<void(Decoder&)>;

// What a concrete coder implements. `type` is the nested value's type, for error texts.
class KeyedEncodingContainerImpl {
  public:
    virtual ~KeyedEncodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual void encodeNil(const CodingKey& key) = 0;
    virtual void encodeScalar(const CodingKey& key, ScalarValue value) = 0;
    // What the containers call: a coder that can write views overrides it to spare the copy.
    virtual void encodeScalarView(const CodingKey& key, const ScalarView& value) {
        encodeScalar(key, toScalarValue(value));
    }
    virtual void encodeNested(const CodingKey& key, EncodeRef encode, const std::type_info& type) = 0;
    // A nested record (see CodesAsRecord): what `entries` writes into the keyed container of a nested
    // value under `key`. By default exactly that nested value; a coder may write it in place.
    virtual void encodeRecord(const CodingKey& key, FunctionRef<void(KeyedEncodingContainer&)> entries,
                              const std::type_info& type);
    virtual KeyedEncodingContainer nestedContainer(const CodingKey& key) = 0;
    virtual UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey& key) = 0;
    virtual std::shared_ptr<Encoder> superEncoder() = 0;
    virtual std::shared_ptr<Encoder> superEncoder(const CodingKey& key) = 0;
};

class UnkeyedEncodingContainerImpl {
  public:
    virtual ~UnkeyedEncodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual std::int64_t count() const = 0;
    virtual void encodeNil() = 0;
    virtual void encodeScalar(ScalarValue value) = 0;
    virtual void encodeScalarView(const ScalarView& value) { encodeScalar(toScalarValue(value)); }
    virtual void encodeNested(EncodeRef encode, const std::type_info& type) = 0;
    virtual KeyedEncodingContainer nestedContainer() = 0;
    virtual UnkeyedEncodingContainer nestedUnkeyedContainer() = 0;
    virtual std::shared_ptr<Encoder> superEncoder() = 0;
};

class SingleValueEncodingContainerImpl {
  public:
    virtual ~SingleValueEncodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual void encodeNil() = 0;
    virtual void encodeScalar(ScalarValue value) = 0;
    virtual void encodeScalarView(const ScalarView& value) { encodeScalar(toScalarValue(value)); }
    virtual void encodeNested(EncodeRef encode, const std::type_info& type) = 0;
};

// Handles over a container; copies share the same container.
class KeyedEncodingContainer {
  public:
    explicit KeyedEncodingContainer(std::shared_ptr<KeyedEncodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    void encodeNil(const CodingKey& key) { impl_->encodeNil(key); }
    // Scalars directly; any other value as a nested value through Coding<T>.
    template <class T>
    void encode(const T& value, const CodingKey& key);
    // Absent: nothing is written and the key stays missing.
    template <class T>
    void encodeIfPresent(const std::optional<T>& value, const CodingKey& key) {
        if (value) encode(*value, key);
    }
    template <class T>
    void encodeIfPresent(const std::shared_ptr<T>& value, const CodingKey& key) {
        if (value) encode(*value, key);
    }
    // Shared objects are written out every time.
    template <class T>
    void encodeConditional(const T& value, const CodingKey& key) {
        encode(value, key);
    }
    // A nested value written by `encode` onto its own encoder (for types without Coding<T>).
    void encodeWith(const CodingKey& key, EncodeRef encode, const std::type_info& type = typeid(void)) {
        impl_->encodeNested(key, encode, type);
    }
    KeyedEncodingContainer nestedContainer(const CodingKey& key) { return impl_->nestedContainer(key); }
    UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey& key);
    // An encoder for a base record's part, under "super" or under `key`.
    std::shared_ptr<Encoder> superEncoder() { return impl_->superEncoder(); }
    std::shared_ptr<Encoder> superEncoder(const CodingKey& key) { return impl_->superEncoder(key); }

  private:
    std::shared_ptr<KeyedEncodingContainerImpl> impl_;
};

class UnkeyedEncodingContainer {
  public:
    explicit UnkeyedEncodingContainer(std::shared_ptr<UnkeyedEncodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    std::int64_t count() const { return impl_->count(); }
    void encodeNil() { impl_->encodeNil(); }
    template <class T>
    void encode(const T& value);
    template <class Range>
    void encodeContentsOf(const Range& values) {
        for (const auto& v : values) encode(v);
    }
    template <class T>
    void encodeConditional(const T& value) {
        encode(value);
    }
    void encodeWith(EncodeRef encode, const std::type_info& type = typeid(void)) {
        impl_->encodeNested(encode, type);
    }
    KeyedEncodingContainer nestedContainer() { return impl_->nestedContainer(); }
    UnkeyedEncodingContainer nestedUnkeyedContainer() { return impl_->nestedUnkeyedContainer(); }
    std::shared_ptr<Encoder> superEncoder() { return impl_->superEncoder(); }

  private:
    std::shared_ptr<UnkeyedEncodingContainerImpl> impl_;
};

inline UnkeyedEncodingContainer KeyedEncodingContainer::nestedUnkeyedContainer(const CodingKey& key) {
    return impl_->nestedUnkeyedContainer(key);
}

class SingleValueEncodingContainer {
  public:
    explicit SingleValueEncodingContainer(std::shared_ptr<SingleValueEncodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    void encodeNil() { impl_->encodeNil(); }
    template <class T>
    void encode(const T& value);
    void encodeWith(EncodeRef encode, const std::type_info& type = typeid(void)) {
        impl_->encodeNested(encode, type);
    }

  private:
    std::shared_ptr<SingleValueEncodingContainerImpl> impl_;
};

// A value asks for exactly one container kind (asking twice for the keyed, or twice for the
// unkeyed, kind gives two views of one container).
class Encoder {
  public:
    virtual ~Encoder() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual CodingUserInfo& userInfo() = 0;
    virtual KeyedEncodingContainer container() = 0;
    virtual UnkeyedEncodingContainer unkeyedContainer() = 0;
    virtual SingleValueEncodingContainer singleValueContainer() = 0;
};

inline void KeyedEncodingContainerImpl::encodeRecord(const CodingKey& key,
                                                     FunctionRef<void(KeyedEncodingContainer&)> entries,
                                                     const std::type_info& type) {
    encodeNested(
        key,
        [&entries](Encoder& encoder) {
            auto c = encoder.container();
            entries(c);
        },
        type);
}

// ---------------------------------------------------------------------------------------------
// Decoding

class KeyedDecodingContainerImpl {
  public:
    virtual ~KeyedDecodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual std::vector<CodingKey> allKeys() const = 0;
    virtual bool contains(const CodingKey& key) const = 0;
    virtual bool decodeNil(const CodingKey& key) = 0;
    // Whether there is an entry under `key` that is not nil: what decodeIfPresent asks before it
    // reads the entry. A coder that finds the entry once overrides it.
    virtual bool containsValue(const CodingKey& key) { return contains(key) && !decodeNil(key); }
    // Returns a value of exactly `kind`.
    virtual ScalarValue decodeScalar(const CodingKey& key, ScalarKind kind) = 0;
    // The same for a fixed kind (isFixedScalarKind), stored at `out` as that kind's type: a coder
    // that reads numbers in place overrides it to spare the variant.
    virtual void decodeFixedScalar(const CodingKey& key, ScalarKind kind, void* out) {
        storeFixedScalar(decodeScalar(key, kind), kind, out);
    }
    // The text entry under `key`, handed to `take` as a view valid during the call:
    // a decoder that holds the text can lend it without a copy.
    virtual void decodeText(const CodingKey& key, FunctionRef<void(std::string_view)> take) {
        const ScalarValue value = decodeScalar(key, ScalarKind::string);
        take(std::get<std::string>(value));
    }
    // The same for byte data.
    virtual void decodeData(const CodingKey& key, FunctionRef<void(std::span<const std::uint8_t>)> take) {
        const ScalarValue value = decodeScalar(key, ScalarKind::data);
        take(std::get<CodingData>(value).bytes());
    }
    virtual void decodeNested(const CodingKey& key, const DecodeFn& decode) = 0;
    virtual KeyedDecodingContainer nestedContainer(const CodingKey& key) = 0;
    virtual UnkeyedDecodingContainer nestedUnkeyedContainer(const CodingKey& key) = 0;
    virtual std::shared_ptr<Decoder> superDecoder() = 0;
    virtual std::shared_ptr<Decoder> superDecoder(const CodingKey& key) = 0;
};

class UnkeyedDecodingContainerImpl {
  public:
    virtual ~UnkeyedDecodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual std::int64_t count() const = 0;
    virtual std::int64_t currentIndex() const = 0;
    virtual bool decodeNil() = 0;
    virtual ScalarValue decodeScalar(ScalarKind kind) = 0;
    virtual void decodeNested(const DecodeFn& decode) = 0;
    virtual KeyedDecodingContainer nestedContainer() = 0;
    virtual UnkeyedDecodingContainer nestedUnkeyedContainer() = 0;
    virtual std::shared_ptr<Decoder> superDecoder() = 0;
};

class SingleValueDecodingContainerImpl {
  public:
    virtual ~SingleValueDecodingContainerImpl() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual bool decodeNil() = 0;
    virtual ScalarValue decodeScalar(ScalarKind kind) = 0;
    virtual void decodeNested(const DecodeFn& decode) = 0;
};

class KeyedDecodingContainer {
  public:
    explicit KeyedDecodingContainer(std::shared_ptr<KeyedDecodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    std::vector<CodingKey> allKeys() const { return impl_->allKeys(); }
    bool contains(const CodingKey& key) const { return impl_->contains(key); }
    // True when the entry is nil; throws keyNotFound when there is no entry.
    bool decodeNil(const CodingKey& key) { return impl_->decodeNil(key); }
    template <class T>
    T decode(const CodingKey& key);
    // Absent when there is no entry or the entry is nil.
    template <class T>
    std::optional<T> decodeIfPresent(const CodingKey& key) {
        if (!impl_->containsValue(key)) return std::nullopt;
        return decode<T>(key);
    }
    // The text under `key` as a view for the length of the call (kept text is copied by `take`).
    void decodeText(const CodingKey& key, FunctionRef<void(std::string_view)> take) { impl_->decodeText(key, take); }
    // A nested value read by `decode` from its own decoder (for factories, polymorphic types).
    void decodeWith(const CodingKey& key, const DecodeFn& decode) { impl_->decodeNested(key, decode); }
    KeyedDecodingContainer nestedContainer(const CodingKey& key) { return impl_->nestedContainer(key); }
    UnkeyedDecodingContainer nestedUnkeyedContainer(const CodingKey& key);
    std::shared_ptr<Decoder> superDecoder() { return impl_->superDecoder(); }
    std::shared_ptr<Decoder> superDecoder(const CodingKey& key) { return impl_->superDecoder(key); }

  private:
    std::shared_ptr<KeyedDecodingContainerImpl> impl_;
};

class UnkeyedDecodingContainer {
  public:
    explicit UnkeyedDecodingContainer(std::shared_ptr<UnkeyedDecodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    std::int64_t count() const { return impl_->count(); }
    bool isAtEnd() const { return impl_->currentIndex() >= impl_->count(); }
    std::int64_t currentIndex() const { return impl_->currentIndex(); }
    // True, moving on, when the next element is nil; false, staying, otherwise.
    bool decodeNil() { return impl_->decodeNil(); }
    template <class T>
    T decode();
    // Absent without failing at the end; absent, moving on, for a nil element.
    template <class T>
    std::optional<T> decodeIfPresent() {
        if (isAtEnd() || decodeNil()) return std::nullopt;
        return decode<T>();
    }
    void decodeWith(const DecodeFn& decode) { impl_->decodeNested(decode); }
    KeyedDecodingContainer nestedContainer() { return impl_->nestedContainer(); }
    UnkeyedDecodingContainer nestedUnkeyedContainer() { return impl_->nestedUnkeyedContainer(); }
    std::shared_ptr<Decoder> superDecoder() { return impl_->superDecoder(); }

  private:
    std::shared_ptr<UnkeyedDecodingContainerImpl> impl_;
};

inline UnkeyedDecodingContainer KeyedDecodingContainer::nestedUnkeyedContainer(const CodingKey& key) {
    return impl_->nestedUnkeyedContainer(key);
}

class SingleValueDecodingContainer {
  public:
    explicit SingleValueDecodingContainer(std::shared_ptr<SingleValueDecodingContainerImpl> impl)
        : impl_(std::move(impl)) {}

    const CodingPath& codingPath() const { return impl_->codingPath(); }
    bool decodeNil() { return impl_->decodeNil(); }
    template <class T>
    T decode();
    void decodeWith(const DecodeFn& decode) { impl_->decodeNested(decode); }

  private:
    std::shared_ptr<SingleValueDecodingContainerImpl> impl_;
};

// Any container may be asked for any number of times.
class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual const CodingPath& codingPath() const = 0;
    virtual CodingUserInfo& userInfo() = 0;
    virtual KeyedDecodingContainer container() = 0;
    virtual UnkeyedDecodingContainer unkeyedContainer() = 0;
    virtual SingleValueDecodingContainer singleValueContainer() = 0;
    // The coder's own form of the value, for a record that reads a layout it knows straight from
    // there and leaves anything else to the containers: a view of the type `form` names, valid while
    // the decoder is, or nullptr when the coder has no view of that type.
    virtual const void* formView(const std::type_info& form) const { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// How a non-scalar value codes. The primary template serves records that follow the
// convention (encode(Encoder&) const and T(Decoder&)); specialise it for other types.

template <class T>
struct Coding {
    static void encode(const T& value, Encoder& encoder) { value.encode(encoder); }
    static T decode(Decoder& decoder) { return T(decoder); }
    static void encodeEntries(const T& value, KeyedEncodingContainer& c)
    requires requires { value.encodeEntries(c); }
    {
        value.encodeEntries(c);
    }
};

// Set for a type whose coding does nothing but write (no effect that a second run would repeat):
// a coder may try a faster way first and, when the value needs it, run the coding again the
// usual way. Types declare it beside their coding.
template <class T>
inline constexpr bool codingWritesOnly = false;

// Enumerations with a raw value code as that raw value in a single-value container.
template <class E>
requires std::is_enum_v<E>
void encodeRawValue(E value, Encoder& encoder) {
    auto c = encoder.singleValueContainer();
    c.encode(static_cast<std::underlying_type_t<E>>(value));
}

// "Cannot initialize <Type> from invalid <Kind> value <raw>": the generic text for a raw value
// that names no case.
std::string invalidRawValueText(const std::type_info& type, ScalarKind rawKind, std::string_view rawText);

// The raw values an enumeration accepts, [first, last], and the text a value outside fails with
// (the generic text above when empty).
template <class E>
requires std::is_enum_v<E>
struct RawValueBounds {
    std::underlying_type_t<E> first;
    std::underlying_type_t<E> last;
    std::string_view invalidText = {};

    bool contains(std::underlying_type_t<E> raw) const { return raw >= first && raw <= last; }
    std::string invalidValueText(std::underlying_type_t<E> raw) const {
        return invalidText.empty()
                   ? invalidRawValueText(typeid(E), scalarKindFor<std::underlying_type_t<E>>(), std::to_string(raw))
                   : std::string(invalidText);
    }
};

// Reads a raw value; one outside the range fails as dataCorrupted with the range's text.
template <class E>
requires std::is_enum_v<E> E decodeRawValue(Decoder& decoder, const RawValueBounds<E>& range) {
    using Raw = std::underlying_type_t<E>;
    auto c = decoder.singleValueContainer();
    Raw raw = c.decode<Raw>();
    if (!range.contains(raw)) throw DecodingError::dataCorruptedError(c, range.invalidValueText(raw));
    return static_cast<E>(raw);
}

template <class E>
requires std::is_enum_v<E> E decodeRawValue(Decoder& decoder, std::underlying_type_t<E> first,
                                            std::underlying_type_t<E> last,
                                            std::string_view invalidText = {}) {
    return decodeRawValue<E>(decoder, RawValueBounds<E>{first, last, invalidText});
}

// An enumeration whose Coding<E> says `static constexpr bool codesAsRawValue = true;` (its encode is
// encodeRawValue) is written by containers as its raw value directly: the same bytes as the nested
// single value, without a nested encoder.
template <class T>
concept CodesAsRawValue = std::is_enum_v<T> && requires { requires Coding<T>::codesAsRawValue; };

// A type whose coding writes one scalar through a single-value container may hand containers
// that scalar instead: `static ScalarView scalarView(const T&)` in Coding<T>, a view of the value's
// own storage. The same bytes as the nested value, without a nested encoder.
template <class T>
concept CodesAsScalarView = requires(const T& value) {
    { Coding<T>::scalarView(value) } -> std::same_as<ScalarView>;
};

// Such an enumeration whose Coding<E> also names its range (`static constexpr RawValueBounds<E>
// rawValues`, what its decode checks) is read by keyed containers as the raw value directly: the
// same value or the same error as the nested single value, without a nested decoder.
template <class T>
concept DecodesAsRawValue = CodesAsRawValue<T> && requires {
    { Coding<T>::rawValues } -> std::convertible_to<RawValueBounds<T>>;
};

// A type whose decoding reads one scalar through a single-value container may let keyed containers
// read that scalar instead: in Coding<T>, `static constexpr ScalarKind decodedScalarKind`, `static
// std::optional<T> fromScalar(const ScalarValue&)` (nothing for a scalar that names no value) and
// `static constexpr std::string_view invalidScalarText` (the error then, as its decode fails with).
template <class T>
concept DecodesFromScalar = requires(const ScalarValue& scalar) {
    { Coding<T>::decodedScalarKind } -> std::convertible_to<ScalarKind>;
    { Coding<T>::fromScalar(scalar) } -> std::same_as<std::optional<T>>;
    { Coding<T>::invalidScalarText } -> std::convertible_to<std::string_view>;
};

// Such a type read from byte data may also offer `static std::optional<T> fromBytes(std::span<const
// uint8_t>)`, the same as fromScalar: keyed containers then read the bytes the coder lends.
template <class T>
concept DecodesFromBytes = DecodesFromScalar<T> && (Coding<T>::decodedScalarKind == ScalarKind::data) &&
                           requires(std::span<const std::uint8_t> bytes) {
                               { Coding<T>::fromBytes(bytes) } -> std::same_as<std::optional<T>>;
                           };

// A record whose coding asks its encoder for one keyed container and writes its entries there may
// offer the entries alone: `static void encodeEntries(const T&, KeyedEncodingContainer&)` in Coding<T>
// (the primary template has it for a type with `void encodeEntries(KeyedEncodingContainer&) const`).
// Keyed containers hand it to their coder as a record: the same entries, which the coder may write
// without a nested encoder.
template <class T>
concept CodesAsRecord = (std::is_class_v<T> || std::is_enum_v<T>) && !CodingScalar<T> && !CodingText<T> &&
                        !CodingBytes<T> && requires(const T& value, KeyedEncodingContainer& c) {
                            Coding<T>::encodeEntries(value, c);
                        };

// A closed range of comparable values, both bounds included.
template <class T>
struct ClosedRange {
    T lowerBound{};
    T upperBound{};
    bool contains(const T& v) const { return !(v < lowerBound) && !(upperBound < v); }
    bool operator==(const ClosedRange&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Template definitions

namespace coding_detail {
// Writes `value` through `scalar(ScalarView)` when it is a scalar, text or byte buffer, otherwise
// as a nested value through `nested(EncodeRef, type)`.
template <class T, class Scalar, class Nested>
void encodeValue(const T& value, Scalar&& scalar, Nested&& nested) {
    if constexpr (CodingScalar<T>) {
        scalar(toScalarView(value));
    } else if constexpr (CodingText<T>) {
        scalar(ScalarView(std::in_place_type<std::string_view>, std::string_view(value)));
    } else if constexpr (CodingBytes<T>) {
        scalar(ScalarView(std::in_place_type<std::span<const std::uint8_t>>, std::span<const std::uint8_t>(value)));
    } else if constexpr (CodesAsRawValue<T>) {
        scalar(toScalarView(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (CodesAsScalarView<T>) {
        scalar(Coding<T>::scalarView(value));
    } else {
        nested([&value](Encoder& e) { Coding<T>::encode(value, e); }, typeid(T));
    }
}

// Reads a T through `scalar(ScalarKind)` when it is a scalar (or a byte buffer), otherwise through
// `nested(DecodeFn)`.
template <class T, class Scalar, class Nested>
T decodeValue(Scalar&& scalar, Nested&& nested) {
    if constexpr (CodingScalar<T>) {
        return fromScalar<T>(scalar(scalarKindFor<T>()));
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return std::get<CodingData>(scalar(ScalarKind::data)).toVector();
    } else {
        std::optional<T> out;
        nested([&out](Decoder& d) { out.emplace(Coding<T>::decode(d)); });
        return std::move(*out);
    }
}

// The same for the unkeyed and single-value containers, whose operations take no key.
template <class T, class Impl>
void encodeInto(Impl& impl, const T& value) {
    encodeValue(
        value, [&](const ScalarView& v) { impl.encodeScalarView(v); },
        [&](EncodeRef encode, const std::type_info& type) { impl.encodeNested(encode, type); });
}
template <class T, class Impl>
T decodeFrom(Impl& impl) {
    return decodeValue<T>([&](ScalarKind kind) { return impl.decodeScalar(kind); },
                          [&](const DecodeFn& decode) { impl.decodeNested(decode); });
}
}  // namespace coding_detail

template <class T>
void KeyedEncodingContainer::encode(const T& value, const CodingKey& key) {
    if constexpr (CodesAsRecord<T>) {
        impl_->encodeRecord(
            key, [&value](KeyedEncodingContainer& c) { Coding<T>::encodeEntries(value, c); }, typeid(T));
    } else {
        coding_detail::encodeValue(
            value, [&](const ScalarView& v) { impl_->encodeScalarView(key, v); },
            [&](EncodeRef encode, const std::type_info& type) { impl_->encodeNested(key, encode, type); });
    }
}

template <class T>
void UnkeyedEncodingContainer::encode(const T& value) {
    coding_detail::encodeInto(*impl_, value);
}

template <class T>
void SingleValueEncodingContainer::encode(const T& value) {
    coding_detail::encodeInto(*impl_, value);
}

template <class T>
T KeyedDecodingContainer::decode(const CodingKey& key) {
    if constexpr (DecodesAsRawValue<T>) {
        using Raw = std::underlying_type_t<T>;
        const Raw raw = decode<Raw>(key);
        constexpr const RawValueBounds<T>& range = Coding<T>::rawValues;
        if (!range.contains(raw)) [[unlikely]]
            throw DecodingError::dataCorruptedError(key, *this, range.invalidValueText(raw));
        return static_cast<T>(raw);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The text lent by the coder, copied once (the same text or error as decodeScalar's).
        std::string text;
        impl_->decodeText(key, [&text](std::string_view t) { text.assign(t); });
        return text;
    } else if constexpr (FixedCodingScalar<T>) {
        ScalarStorage<T> value;
        impl_->decodeFixedScalar(key, scalarKindFor<T>(), &value);
        return static_cast<T>(value);
    } else if constexpr (DecodesFromBytes<T>) {
        std::optional<T> value;
        impl_->decodeData(key, [&value](std::span<const std::uint8_t> bytes) { value = Coding<T>::fromBytes(bytes); });
        if (!value) [[unlikely]]
            throw DecodingError::dataCorruptedError(key, *this, std::string(Coding<T>::invalidScalarText));
        return std::move(*value);
    } else if constexpr (DecodesFromScalar<T>) {
        std::optional<T> value = Coding<T>::fromScalar(impl_->decodeScalar(key, Coding<T>::decodedScalarKind));
        if (!value) [[unlikely]]
            throw DecodingError::dataCorruptedError(key, *this, std::string(Coding<T>::invalidScalarText));
        return std::move(*value);
    } else {
        return coding_detail::decodeValue<T>([&](ScalarKind kind) { return impl_->decodeScalar(key, kind); },
                                             [&](const DecodeFn& decode) { impl_->decodeNested(key, decode); });
    }
}

template <class T>
T UnkeyedDecodingContainer::decode() {
    return coding_detail::decodeFrom<T>(*impl_);
}

template <class T>
T SingleValueDecodingContainer::decode() {
    return coding_detail::decodeFrom<T>(*impl_);
}

}  // namespace kestovar

// Coding<T> for optionals, pointers, collections, maps, UUID, Date and ClosedRange.
#include "platform/coding/CodingValues.h"
