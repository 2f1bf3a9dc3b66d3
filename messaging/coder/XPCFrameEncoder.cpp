/*
 * Encodes values into binary frames appended to a caller's vector or lent to a callback for the
 * length of one call. A value is tried in one pass when the caller allows it; otherwise its
 * encoders and containers fill flat records, in which a nested container stands as a numbered
 * reference, and a final recursive walk joins the records into the frame under the limits. One
 * session owns the records, pools and buffers, and is reset before each value encoded by
 * containers. While a value is encoded or a frame is lent, the encoder counts as busy and a
 * further request goes to a fresh encoder. Serialized updates first try a planner that writes the
 * frame straight from the update.
 */
#include "messaging/coder/XPCFrameEncoder.h"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <optional>

#include "messaging/coder/CodingPathChain.h"
#include "messaging/coder/EnvelopeFrameWriter.h"
#include "messaging/coder/FrameBytes.h"
#include "messaging/coder/FramePool.h"
#include "messaging/coder/FrameValueWriting.h"
#include "messaging/coder/NestedFailure.h"
#include "messaging/coder/StreamingFrameEncoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "platform/xpc/XPCWireTags.h"

namespace kestovar {

using namespace xpc_wire;
using namespace frame_writing;
using ContainerKind = XPCEncoder::ContainerKind;

namespace {

// In a container's buffer, a nested container stands as this tag and its number.
constexpr std::uint8_t tagContainerRef = 0xFF;

// Size of the value starting at `p` in a container's buffer.
std::size_t valueSize(const std::uint8_t* p) {
    // Every walk over a record's buffer steps by this size, so a tag with a payload needs its own
    // case: under the default it would count as one byte and the next entry would be read from
    // inside the payload. A string of 3 bytes takes 5 + 3 = 8: tag, four-byte length, text.
    switch (p[0]) {
        case tagInt64:
        case tagUInt64:
        case tagDouble:
        case tagDate:
            return 9;
        case tagString:
        case tagData:
            return 5 + getLittle<std::uint32_t>(p + 1);
        case tagUUID:
            return 17;
        case tagContainerRef:
            return 5;
        default:
            return 1;
    }
}

// Has static storage, so spans over it stay valid wherever they are passed.
constexpr std::uint8_t nullValue[1] = {tagNull};

// One dictionary or array: the frame form of its entries or elements, nested containers as
// references.
struct Record {
    bool dictionary = false;
    // Goes into the frame as the container's length, so whatever adds an entry to `bytes` must
    // raise it too; replacing a value in place leaves it alone.
    std::uint32_t count = 0;
    std::uint64_t nameBits = 0;  // a bit per name hash: names that may be present already
    // A dictionary entry is a four-byte name length, the name, then the value; an array element is
    // the value alone. With the name "ab", a 9-byte Int64 value makes an entry of 4 + 2 + 9 = 15
    // bytes.
    FrameBytes bytes;
};


// Declared ahead because the session's pools name these types, while their own methods need the
// complete session.
class FrameEncoder;
class FrameKeyedContainer;
class FrameUnkeyedContainer;
class FrameSingleValueContainer;

}  // namespace

struct XPCFrameEncoder::Session {
    XPCWireLimits limits;
    // A copy of the caller's path: the top encoder keeps a pointer to it as the base of its own
    // path, so it has to last as long as the value is being encoded.
    CodingPath at;
    // A record's number is its position here. The pointers lead into `recordPool`, so taking
    // further records must not move the earlier ones.
    std::vector<Record*> records;
    FramePool<Record> recordPool;
    FramePool<FrameEncoder> encoders;
    FramePool<FrameKeyedContainer> keyed;
    FramePool<FrameUnkeyedContainer> unkeyed;
    FramePool<FrameSingleValueContainer> single;
    // Holds one scalar between its encoding and its copy into a record or encoder. Nothing may
    // encode another scalar between those two steps, since all containers of the session share it.
    FrameBytes scratch;
    FrameBytes envelope;  // an envelope written directly, lent from here
    StreamingFrameEncoder streaming;

    // While the frame is written.
    FrameBytes frame;
    // Counts scalars and containers alike, the root included: a dictionary of two integers is 3
    // objects.
    std::size_t objects = 0;
    std::size_t maxDepth = 0;

    void reset(const CodingPath& path);
    std::uint32_t newRecord(bool dictionary) {
        Record& r = recordPool.take();
        r.dictionary = dictionary;
        // A record from the pool may have served an earlier value, so each field is set again.
        // Stale name bits would only cost searches, but a stale count would end up in the frame.
        r.count = 0;
        r.nameBits = 0;
        r.bytes.clear();
        records.push_back(&r);
        return static_cast<std::uint32_t>(records.size() - 1);
    }
    Record& record(std::uint32_t id) { return *records[id]; }
    FrameEncoder& newEncoder(const CodingPath* base, const CodingPathLink* tip);

    // Stores `value` under `name`, replacing the value of an entry of that name in place.
    void setEntry(std::uint32_t id, std::string_view name, std::span<const std::uint8_t> value) {
        // `value` must lie outside this record's buffer, which may move or shift while it is
        // stored. The callers pass the scratch buffer, a nested encoder's result, a reference or
        // the null constant.
        Record& r = record(id);
        // Names are hashed, compared and stored in this form, so two keys that come out the same
        // share one entry and the later value wins.
        name = xpc_wire::textBeforeNul(name);
        const std::uint64_t bit = nameBit(name);
        // A clear bit proves the name is absent and saves the search. A set bit proves nothing,
        // since different names can share one, so the entries are walked and the name is still
        // appended if none matches.
        if (r.nameBits & bit) {
            const std::uint8_t* b = r.bytes.data();
            std::size_t pos = 0;
            for (std::uint32_t i = 0; i < r.count; ++i) {
                const std::size_t length = getLittle<std::uint32_t>(b + pos);
                const std::string_view entry(reinterpret_cast<const char*>(b + pos + 4), length);
                // From here `at` is the value's offset within the record; it hides the session's
                // coding path of the same name.
                const std::size_t at = pos + 4 + length;
                const std::size_t size = valueSize(b + at);
                if (length == name.size() && sameBytes(entry.data(), name.data(), length)) {
                    // The entry keeps its place and the count stays the same, even if the new
                    // value has another size. If the old value was a container reference, its
                    // record stays in `records` but the frame no longer reaches it.
                    r.bytes.replace(at, size, value);
                    return;
                }
                pos = at + size;
            }
        }
        r.nameBits |= bit;
        appendName(r.bytes, name);
        appendBytes(r.bytes, value.data(), value.size());
        ++r.count;
    }

    // Puts `value` in place of element `index`.
    void setElement(std::uint32_t id, std::size_t index, std::span<const std::uint8_t> value) {
        Record& r = record(id);
        std::size_t pos = 0;
        // Elements differ in size, so the position is found by stepping over those before it.
        // Nothing checks `index`: it must be below the record's count, which holds for a super
        // encoder because its element was appended first.
        for (std::size_t i = 0; i < index; ++i) pos += valueSize(r.bytes.data() + pos);
        r.bytes.replace(pos, valueSize(r.bytes.data() + pos), value);
    }

    void appendElement(std::uint32_t id, std::span<const std::uint8_t> value) {
        Record& r = record(id);
        appendBytes(r.bytes, value.data(), value.size());
        ++r.count;
    }

    // The frame: header, then the value with its containers joined in, under the limits; it stays
    // in `frame` until the next value.
    std::span<const std::uint8_t> writeFrame(std::span<const std::uint8_t> root) {
        frame.clear();
        objects = 0;
        // The ceiling holds whatever limit the caller set, because `write` calls itself once per
        // level and would otherwise use stack as deep as the value nests.
        maxDepth = std::min(limits.maxDepth, kDepthCeiling);
        // Any header bytes beyond the three given are zero.
        const std::uint8_t header[kHeaderSize] = {kMagic0, kMagic1, kVersion};
        put(header, kHeaderSize);
        // The root is at depth 1. With a maximum depth of 1 an empty container still passes, while
        // its first entry, at depth 2, throws.
        write(root.data(), 1);
        return frame;
    }

  private:
    // Writes the value at `p`; returns its size in the container's buffer.
    std::size_t write(const std::uint8_t* p, std::size_t depth) {
        // Depth is tested before the object count, so a value that breaks both limits reports the
        // nesting.
        if (depth > maxDepth) throw XPCWireError(fmt::format("nesting deeper than {} levels", maxDepth));
        if (++objects > limits.maxObjects) throw XPCWireError(fmt::format("more than {} objects", limits.maxObjects));
        if (p[0] != tagContainerRef) {
            const std::size_t size = valueSize(p);
            put(p, size);
            return size;
        }
        // Nothing adds to a record while the frame is written, so `r` and the pointer into its
        // bytes stay valid through the recursion.
        const Record& r = record(getLittle<std::uint32_t>(p + 1));
        std::uint8_t head[5] = {r.dictionary ? tagDictionary : tagArray};
        putLittle(head + 1, r.count);
        put(head, sizeof head);
        const std::uint8_t* b = r.bytes.data();
        std::size_t pos = 0;
        std::uint32_t i = 0;
        // An array of two integers and an empty dictionary holds 9 + 9 + 5 = 23 bytes here. The
        // first turn copies 18 bytes as one piece and counts 2 objects; the second follows the
        // reference, which adds a 5-byte head for the dictionary, and moves `pos` on by 5 to the
        // end.
        while (i < r.count) {
            // Entries up to the next nested container go in one piece when they keep within the limits.
            std::size_t end = pos;
            std::uint32_t values = 0;
            while (i + values < r.count) {
                // An array element has no name, so its tag stands right at `end`; in a dictionary
                // the tag comes after the length and the name.
                const std::size_t name = r.dictionary ? 4 + getLittle<std::uint32_t>(b + end) : 0;
                if (b[end + name] == tagContainerRef) break;
                end += name + valueSize(b + end + name);
                ++values;
            }
            // Has to accept exactly what the single steps below would accept. With a limit of 3
            // objects and the container already counted, two values pass (1 + 2 = 3) and three do
            // not. A refused run is then written entry by entry until the one that breaks a limit
            // throws its own error.
            if (values > 0 && depth + 1 <= maxDepth && objects + values <= limits.maxObjects &&
                frame.size() + (end - pos) <= limits.maxBytes) {
                put(b + pos, end - pos);
                objects += values;
                pos = end;
                i += values;
            } else {
                // One entry at a time: a nested container, or the entry that meets a limit.
                if (r.dictionary) {
                    const std::size_t name = 4 + getLittle<std::uint32_t>(b + pos);
                    put(b + pos, name);
                    pos += name;
                }
                // Moves past the value as it stands in this record, not by what went into the
                // frame: a nested container advances `pos` by 5 however large it is.
                pos += write(b + pos, depth + 1);
                ++i;
            }
        }
        // The size of the reference in the parent's buffer: the tag and the four-byte number.
        return 5;
    }

    void put(const std::uint8_t* p, std::size_t size) {
        // Tested before appending, so the frame never grows past the limit, not even just before
        // the error.
        if (frame.size() + size > limits.maxBytes)
            throw XPCWireError(fmt::format("frame larger than {} bytes", limits.maxBytes));
        frame.append(p, size);
    }
};

namespace {

using EncoderSession = XPCFrameEncoder::Session;

std::array<std::uint8_t, 5> containerRef(std::uint32_t id) {
    // Number 5 becomes FF 05 00 00 00. Callers pass the array as a span, which is good until the
    // end of the full expression, so the receiver has to copy it.
    std::array<std::uint8_t, 5> ref{tagContainerRef};
    putLittle(ref.data() + 1, id);
    return ref;
}

[[noreturn]] void frameConflictingRequest(const char* request, ContainerKind kind) {
    throw CodingUsageError(std::string("XPCEncoder: ") + request + " requested on an encoder whose container is " +
                           std::string(containerKindName(kind)));
}

// An encoder: the top level, a nested value, or a base record's part (a super encoder, which
// stores what it writes into the container that made it).
class FrameEncoder final : public Encoder {
  public:
    // A `value` encoder keeps its result until its parent collects it through `result`; the other
    // two store each write at once in the record `target_`, so nobody collects from them.
    enum class Role { value, dictionaryEntry, arrayElement };

    void init(EncoderSession& session, const CodingPath* base, const CodingPathLink* tip) {
        // Pooled encoders come back with the state of their last use. `target_` alone is left, as
        // it is read only in the roles that `refer` sets together with it.
        session_ = &session;
        role_ = Role::value;
        kind_ = ContainerKind::noContainer;
        record_ = 0;
        single_.clear();
        hasSingle_ = false;
        ownedBase_.clear();
        path_.reset(base, tip);
        userInfo_.clear();
        key_.reset();
        index_ = 0;
    }
    // Makes this a super encoder writing into `target` under `key` (or at `index`).
    void refer(Role role, std::uint32_t target, const CodingKey* key, std::size_t index, CodingPath path) {
        role_ = role;
        target_ = target;
        if (key) key_.emplace(*key);
        index_ = index;
        // Owned, because a super encoder is used after the call that made it has returned, and by
        // then the link with its key has been taken off the parent's path.
        ownedBase_ = std::move(path);
        path_.reset(&ownedBase_, nullptr);
    }

    EncoderSession& session() { return *session_; }
    LazyCodingPath& path() { return path_; }

    const CodingPath& codingPath() const override { return path_.get(); }
    CodingUserInfo& userInfo() override { return userInfo_; }
    KeyedEncodingContainer container() override;
    UnkeyedEncodingContainer unkeyedContainer() override;
    SingleValueEncodingContainer singleValueContainer() override;

    // What the value wrote, as it goes into its parent; EncodingError when it wrote nothing.
    std::span<const std::uint8_t> result(const std::type_info& type) {
        // A container needs no content to count as a value: an empty one still gives a reference.
        // A single-value container that was requested but never written to ends in the error
        // below.
        if (kind_ == ContainerKind::keyed || kind_ == ContainerKind::unkeyed) {
            single_.assign(containerRef(record_));
        } else if (!hasSingle_) {
            throw EncodingError::invalidValue(codingTypeName(type),
                                              {codingPath(), "Top-level value did not encode any values."});
        }
        // The span points into this encoder, so the parent has to copy it before the encoder is
        // used again.
        return single_;
    }

    // Where a single value written to this encoder goes.
    void insert(std::span<const std::uint8_t> value) {
        switch (role_) {
            case Role::value:
                // Writing again replaces the earlier value; the last one counts.
                single_.assign(value);
                hasSingle_ = true;
                break;
            case Role::dictionaryEntry:
                session_->setEntry(target_, key_->text(), value);
                break;
            case Role::arrayElement:
                session_->setElement(target_, index_, value);
                break;
        }
    }

  private:
    // A new container for this encoder's top level (the first request fixes its kind), or, for a
    // super encoder, a new one replacing what it stored before.
    std::uint32_t claim(ContainerKind kind, const char* request) {
        const bool dictionary = kind == ContainerKind::keyed;
        switch (role_) {
            case Role::value:
                // A second request of the same kind gets the same record, so a base type and a
                // derived type can both add entries to one dictionary. A request of another kind
                // is a usage error.
                if (kind_ == ContainerKind::noContainer) {
                    record_ = session_->newRecord(dictionary);
                    kind_ = kind;
                } else if (kind_ != kind) {
                    frameConflictingRequest(request, kind_);
                }
                return record_;
            case Role::dictionaryEntry: {
                // `kind_` is neither read nor set for a super encoder, so it may ask for
                // containers of different kinds in turn; the last one stored is what the frame
                // shows.
                const std::uint32_t id = session_->newRecord(dictionary);
                session_->setEntry(target_, key_->text(), containerRef(id));
                return id;
            }
            case Role::arrayElement: {
                const std::uint32_t id = session_->newRecord(dictionary);
                session_->setElement(target_, index_, containerRef(id));
                return id;
            }
        }
        // Not reached, as each role returns above.
        return 0;
    }

    EncoderSession* session_ = nullptr;
    Role role_ = Role::value;
    ContainerKind kind_ = ContainerKind::noContainer;
    std::uint32_t record_ = 0;
    FrameBytes single_;
    bool hasSingle_ = false;
    LazyCodingPath path_;
    CodingPath ownedBase_;
    CodingUserInfo userInfo_;
    std::uint32_t target_ = 0;
    std::optional<CodingKey> key_;
    std::size_t index_ = 0;
};

// Encodes a nested value for a keyed or unkeyed container at the encoder's current path (which
// already ends with the entry's key): an EncodingError passes on unchanged; any other failure
// of the value becomes invalidValue at that path.
std::span<const std::uint8_t> encodeNestedEntry(FrameEncoder& encoder, EncodeRef encode,
                                                const std::type_info& type) {
    // Shares the parent's path by pointer rather than copying it. The caller's scoped link must
    // therefore stay in place until the nested value is done.
    FrameEncoder& nested = encoder.session().newEncoder(encoder.path().base(), encoder.path().tip());
    return encodeNestedValue(
        type, [&]() -> const CodingPath& { return encoder.codingPath(); },
        [&] {
            encode(nested);
            return nested.result(type);
        });
}

class FrameKeyedContainer final : public KeyedEncodingContainerImpl {
  public:
    void init(FrameEncoder& encoder, std::uint32_t record) {
        encoder_ = &encoder;
        record_ = record;
    }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    void encodeNil(const CodingKey& key) override { session().setEntry(record_, key.text(), nullValue); }
    void encodeScalar(const CodingKey& key, ScalarValue value) override {
        encodeScalarView(key, scalarViewOf(value));
    }
    void encodeScalarView(const CodingKey& key, const ScalarView& value) override {
        Record& r = session().record(record_);
        const std::string_view name = xpc_wire::textBeforeNul(key.text());
        const std::uint64_t bit = nameBit(name);
        // The common case skips both the search and the copy through the scratch buffer. It has to
        // cut the name and set its bit just as `setEntry` does, or a later write of the same name
        // would add a second entry.
        if (!(r.nameBits & bit)) {
            // A new name: written in place.
            r.nameBits |= bit;
            appendName(r.bytes, name);
            appendScalar(r.bytes, value);
            ++r.count;
            return;
        }
        auto& scratch = session().scratch;
        scratch.clear();
        appendScalar(scratch, value);
        // Also reached when another name merely shares the bit; `setEntry` then finds no match and
        // appends.
        session().setEntry(record_, name, scratch);
    }
    void encodeNested(const CodingKey& key, EncodeRef encode, const std::type_info& type) override {
        ScopedPathLink link(encoder_->path(), key);
        // The value is encoded in full before the entry is stored, so one that throws leaves no
        // entry of its own.
        session().setEntry(record_, key.text(), encodeNestedEntry(*encoder_, encode, type));
    }
    KeyedEncodingContainer nestedContainer(const CodingKey& key) override;
    UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey& key) override;
    std::shared_ptr<Encoder> superEncoder() override { return superEncoder(XPCCodingKey::superKey()); }
    std::shared_ptr<Encoder> superEncoder(const CodingKey& key) override {
        ScopedPathLink link(encoder_->path(), key);
        FrameEncoder& super = session().newEncoder(nullptr, nullptr);
        // The path is copied while the link is in place, so it includes `key`. Nothing is stored
        // yet: if the super encoder is never written to, the dictionary gets no entry for it.
        super.refer(FrameEncoder::Role::dictionaryEntry, record_, &key, 0, encoder_->codingPath());
        return pooled<Encoder>(super);
    }

  private:
    EncoderSession& session() { return encoder_->session(); }
    FrameEncoder* encoder_ = nullptr;
    std::uint32_t record_ = 0;
};

class FrameUnkeyedContainer final : public UnkeyedEncodingContainerImpl {
  public:
    void init(FrameEncoder& encoder, std::uint32_t record) {
        encoder_ = &encoder;
        record_ = record;
    }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    std::int64_t count() const override { return encoder_->session().record(record_).count; }
    void encodeNil() override { session().appendElement(record_, nullValue); }
    void encodeScalar(ScalarValue value) override { encodeScalarView(scalarViewOf(value)); }
    void encodeScalarView(const ScalarView& value) override {
        Record& r = session().record(record_);
        appendScalar(r.bytes, value);
        ++r.count;
    }
    void encodeNested(EncodeRef encode, const std::type_info& type) override {
        // The count before appending is the index of the element about to be added, which is what
        // an error's path should show.
        ScopedPathLink link(encoder_->path(), count());
        session().appendElement(record_, encodeNestedEntry(*encoder_, encode, type));
    }
    KeyedEncodingContainer nestedContainer() override;
    UnkeyedEncodingContainer nestedUnkeyedContainer() override;
    std::shared_ptr<Encoder> superEncoder() override {
        ScopedPathLink link(encoder_->path(), count());
        // Keeps the element's place, so elements added before the super encoder writes do not take
        // it; it stays null if nothing is written. With two elements present, the path ends in
        // index 2, the null makes the count 3, and the encoder is given 3 - 1 = 2.
        session().appendElement(record_, nullValue);
        FrameEncoder& super = session().newEncoder(nullptr, nullptr);
        super.refer(FrameEncoder::Role::arrayElement, record_, nullptr, static_cast<std::size_t>(count() - 1),
                    encoder_->codingPath());
        return pooled<Encoder>(super);
    }

  private:
    EncoderSession& session() { return encoder_->session(); }
    FrameEncoder* encoder_ = nullptr;
    std::uint32_t record_ = 0;
};

class FrameSingleValueContainer final : public SingleValueEncodingContainerImpl {
  public:
    void init(FrameEncoder& encoder) { encoder_ = &encoder; }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    void encodeNil() override { encoder_->insert(nullValue); }
    void encodeScalar(ScalarValue value) override { encodeScalarView(scalarViewOf(value)); }
    void encodeScalarView(const ScalarView& value) override {
        auto& scratch = encoder_->session().scratch;
        scratch.clear();
        appendScalar(scratch, value);
        // `insert` copies the bytes on, which frees the scratch buffer for the next scalar.
        encoder_->insert(scratch);
    }
    // Here a failure passes on unchanged, whatever it is.
    void encodeNested(EncodeRef encode, const std::type_info& type) override {
        FrameEncoder& nested = encoder_->session().newEncoder(encoder_->path().base(), encoder_->path().tip());
        encode(nested);
        // The nested encoder has the same path as this one, as a single value adds no key. If it
        // wrote a container, only the reference is passed on and the record stays where it is.
        encoder_->insert(nested.result(type));
    }

  private:
    FrameEncoder* encoder_ = nullptr;
};

}  // namespace

namespace {

KeyedEncodingContainer keyedHandle(FrameEncoder& encoder, std::uint32_t record) {
    auto& c = encoder.session().keyed.take();
    // Pooled containers may still point to an earlier encoder and record, so they are set up again
    // before a handle is made.
    c.init(encoder, record);
    return KeyedEncodingContainer(pooled<KeyedEncodingContainerImpl>(c));
}

UnkeyedEncodingContainer unkeyedHandle(FrameEncoder& encoder, std::uint32_t record) {
    auto& c = encoder.session().unkeyed.take();
    c.init(encoder, record);
    return UnkeyedEncodingContainer(pooled<UnkeyedEncodingContainerImpl>(c));
}

KeyedEncodingContainer FrameEncoder::container() {
    return keyedHandle(*this, claim(ContainerKind::keyed, "a keyed container"));
}

UnkeyedEncodingContainer FrameEncoder::unkeyedContainer() {
    return unkeyedHandle(*this, claim(ContainerKind::unkeyed, "an unkeyed container"));
}

SingleValueEncodingContainer FrameEncoder::singleValueContainer() {
    if (role_ == Role::value) {
        // Unlike the other containers, a second single-value request fails too, since the first
        // one has already fixed the kind. Super encoders skip this test and may ask repeatedly.
        if (kind_ != ContainerKind::noContainer) frameConflictingRequest("a single-value container", kind_);
        kind_ = ContainerKind::singleValue;
    }
    auto& c = session_->single.take();
    c.init(*this);
    return SingleValueEncodingContainer(pooled<SingleValueEncodingContainerImpl>(c));
}

KeyedEncodingContainer FrameKeyedContainer::nestedContainer(const CodingKey& key) {
    // The reference is stored before the container has any entries; what is written later goes
    // into its own record and is picked up when the frame is joined. Asking again with the same
    // key starts an empty record and drops the earlier one from the frame.
    const std::uint32_t id = session().newRecord(true);
    session().setEntry(record_, key.text(), containerRef(id));
    return keyedHandle(*encoder_, id);
}

UnkeyedEncodingContainer FrameKeyedContainer::nestedUnkeyedContainer(const CodingKey& key) {
    const std::uint32_t id = session().newRecord(false);
    session().setEntry(record_, key.text(), containerRef(id));
    return unkeyedHandle(*encoder_, id);
}

KeyedEncodingContainer FrameUnkeyedContainer::nestedContainer() {
    const std::uint32_t id = session().newRecord(true);
    // The element takes its place at once, so elements appended to the parent while this container
    // is being filled come after it.
    session().appendElement(record_, containerRef(id));
    return keyedHandle(*encoder_, id);
}

UnkeyedEncodingContainer FrameUnkeyedContainer::nestedUnkeyedContainer() {
    const std::uint32_t id = session().newRecord(false);
    session().appendElement(record_, containerRef(id));
    return unkeyedHandle(*encoder_, id);
}

}  // namespace

void XPCFrameEncoder::Session::reset(const CodingPath& path) {
    at = path;
    // Buffers that one huge value made grow are given back.
    for (Record* r : records) r->bytes.clearKeeping(kKeptBufferBytes);
    frame.clearKeeping(kKeptBufferBytes);
    scratch.clearKeeping(kKeptBufferBytes);
    records.clear();
    // From here the pools may hand out the same objects again, so containers and encoders from the
    // previous value must no longer be used.
    recordPool.reset();
    encoders.reset();
    keyed.reset();
    unkeyed.reset();
    single.reset();
}

// Defined here because `take` and `init` need the complete encoder type, which comes after the
// session.
FrameEncoder& XPCFrameEncoder::Session::newEncoder(const CodingPath* base, const CodingPathLink* tip) {
    FrameEncoder& encoder = encoders.take();
    encoder.init(*this, base, tip);
    return encoder;
}

XPCFrameEncoder::XPCFrameEncoder(XPCWireLimits limits) : session_(std::make_unique<EncoderSession>()) {
    session_->limits = limits;
}

// Defined here, where the session is a complete type, as destroying it requires.
XPCFrameEncoder::~XPCFrameEncoder() = default;

namespace {

// A value's encode operation encoding another value with the encoder that encodes it: a fresh one
// serves the inner value.
[[gnu::noinline]] std::size_t appendWithAnother(const XPCWireLimits& limits, std::vector<std::uint8_t>& out,
                                                EncodeRef encode, const CodingPath& at,
                                                const std::type_info& type, bool writesOnly) {
    // Takes over the limits but none of the session: resetting that one would pull the records and
    // encoders from under the outer value.
    XPCFrameEncoder other(limits);
    return other.appendWith(out, [&encode](Encoder& e) { encode(e); }, at, type, writesOnly);
}

// The container-by-container way (kept apart from the one pass, which needs less room on the stack):
// the frame, in the session's buffer.
[[gnu::noinline]] std::span<const std::uint8_t> frameByContainers(XPCFrameEncoder::Session& session,
                                                                  EncodeRef encode, const CodingPath& at,
                                                                  const std::type_info& type) {
    session.reset(at);
    FrameEncoder& top = session.newEncoder(&session.at, nullptr);
    encode(top);
    // The result lies in the top encoder, not in `frame`, so `writeFrame` can clear its buffer
    // before reading it.
    const std::span<const std::uint8_t> root = top.result(type);
    return session.writeFrame(root);
}

void appendByContainers(XPCFrameEncoder::Session& session, std::vector<std::uint8_t>& out, EncodeRef encode,
                        const CodingPath& at, const std::type_info& type) {
    const std::span<const std::uint8_t> frame = frameByContainers(session, encode, at, type);
    // `out` is touched only once the whole frame exists, so a value that fails or breaks a limit
    // on this way adds nothing to it.
    out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace

std::size_t XPCFrameEncoder::appendWith(std::vector<std::uint8_t>& out, const EncodeFn& encode,
                                        const CodingPath& at, const std::type_info& type, bool writesOnly) {
    return appendRef(out, encode, at, type, writesOnly);
}

std::size_t XPCFrameEncoder::appendRef(std::vector<std::uint8_t>& out, EncodeRef encode, const CodingPath& at,
                                       const std::type_info& type, bool writesOnly) {
    if (busy_) [[unlikely]]
        return appendWithAnother(session_->limits, out, encode, at, type, writesOnly);
    BusyScope busy(busy_);
    EncoderSession& session = *session_;
    const std::size_t start = out.size();
    // When the one pass declines, the container way runs `encode` from the beginning. It relies on
    // `out` being back at its earlier size, because the result counts everything after `start`.
    if (!writesOnly || !session.streaming.tryAppend(out, encode, at, session.limits))
        appendByContainers(session, out, encode, at, type);
    return out.size() - start;
}

void XPCFrameEncoder::lendRef(EncodeRef encode, const CodingPath& at, const std::type_info& type, bool writesOnly,
                              FrameLender take) {
    if (busy_) [[unlikely]] {
        std::vector<std::uint8_t> out;
        appendWithAnother(session_->limits, out, encode, at, type, writesOnly);
        // The vector lives until `take` returns, so the callback has to copy whatever it wants to
        // keep.
        take(out);
        return;
    }
    // Stays in force while `take` runs: a callback that encodes with this same encoder gets a
    // fresh one, and the lent bytes are not overwritten.
    BusyScope busy(busy_);
    EncoderSession& session = *session_;
    if (writesOnly) {
        if (const auto frame = session.streaming.tryEncode(encode, at, session.limits)) {
            take(*frame);
            return;
        }
    }
    take(frameByContainers(session, encode, at, type));
}

std::size_t XPCFrameEncoder::append(std::vector<std::uint8_t>& out, const SerializedUpdate& update,
                                    const CodingPath& at) {
    // Needs no busy test, as the frame goes straight into `out` and of the session only the limits
    // are read. If the planner declines, the update is encoded like any other value.
    if (EnvelopeFrameWriter writer; writer.plan(update, session_->limits)) {
        const std::size_t start = out.size();
        out.resize(start + writer.size());
        writer.write(out.data() + start);
        return writer.size();
    }
    return appendRef(out, [&update](Encoder& e) { update.encode(e); }, at, typeid(SerializedUpdate), true);
}

void XPCFrameEncoder::lend(const SerializedUpdate& update, FrameLender take, const CodingPath& at) {
    // While busy, the envelope buffer may be the very one being lent, so the request goes on to
    // `lendRef`, which then uses a fresh encoder.
    if (!busy_) {
        if (EnvelopeFrameWriter writer; writer.plan(update, session_->limits)) {
            BusyScope busy(busy_);
            FrameBytes& frame = session_->envelope;
            // `reset` does not cover this buffer, so room left by a huge envelope is given back
            // here.
            frame.clearKeeping(kKeptBufferBytes);
            writer.write(frame.extend(writer.size()));
            take(frame);
            return;
        }
    }
    lendRef([&update](Encoder& e) { update.encode(e); }, at, typeid(SerializedUpdate), true, take);
}

void XPCFrameEncoder::setLimits(const XPCWireLimits& limits) {
    session_->limits = limits;
}

}  // namespace kestovar
