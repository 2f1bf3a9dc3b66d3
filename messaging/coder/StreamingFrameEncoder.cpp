#include "messaging/coder/StreamingFrameEncoder.h"

#include <algorithm>
#include <cstring>

#include "messaging/coder/CodingPathChain.h"
#include "messaging/coder/FrameBytes.h"
#include "messaging/coder/FramePool.h"
#include "messaging/coder/FrameValueWriting.h"

namespace kestovar {

using namespace frame_writing;

namespace {

// Thrown inside a one-pass write when the value needs the other way; never leaves tryEncode.
struct NeedsRecords {};

// An open container: where its count goes and what it holds so far.
// 32 bytes: the open containers are indexed and counted on every write. Set when the container
// opens (the session's room for them is not cleared beforehand).
struct Level {
    std::uint64_t serial;  // tells a container apart from a later one at the same depth
    std::uint64_t nameBits;
    std::uint32_t countAt;
    std::uint32_t count;
    bool busy;  // a nested value is being written into it
};
static_assert(sizeof(Level) == 32);

// Where one value goes: the end of the frame as it was when the value began.
struct Slot {
    std::size_t at = 0;
    bool written = false;
};

class StreamEncoder;
class StreamKeyed;
class StreamUnkeyed;
class StreamSingle;

// Two bits per name hash in a dictionary's filter of its names, to tell a new name at once. Names
// of 4 to 16 bytes (nearly all) hash from the two overlapping words entryName loads anyway; a name
// whose bits are both set already costs a look through the dictionary's entries in the frame (with
// one bit a record of seven names went there a third of the time).
using NameBits = std::uint64_t;
[[gnu::always_inline]] NameBits wordsBits(std::uint64_t head, std::uint64_t tail, std::size_t n) {
    const std::uint64_t hash = (head + tail + n) * 0x9E3779B97F4A7C15u;
    return (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << ((hash >> 40) & 63));
}
// Other names have one bit.
NameBits streamNameBits(std::string_view name) {
    const std::size_t n = name.size();
    const char* p = name.data();
    if (n >= 8 && n <= 16) return wordsBits(loadWord(p), loadWord(p + n - 8), n);
    if (n >= 4 && n < 8) return wordsBits(loadHalfWord(p), loadHalfWord(p + n - 4), n);
    return nameBit(name);
}
// Whether a name with `bits` may be in a dictionary with that filter.
[[gnu::always_inline]] bool mayHoldName(const Level& level, NameBits bits) {
    return (level.nameBits & bits) == bits;
}
[[gnu::always_inline]] void noteName(Level& level, NameBits bits) {
    level.nameBits |= bits;
}

}  // namespace

struct StreamingFrameEncoder::Session {
    // Provided, so that making a session does not clear the room for the open containers.
    Session() {}

    const CodingPath* at = nullptr;  // the caller's, for the length of one tryEncode
    FrameBytes out;
    std::size_t byteLimit = 0;   // beyond it the frame is given up on (offsets are kept in 32 bits)
    std::size_t depthLimit = 0;  // the deepest container the frame may have
    // The open containers, innermost last: as many as the depth limit allows (no growth, no
    // bounds to check on the way).
    Level levels[kDepthCeiling];
    std::size_t levelCount = 0;
    // The serial of the container a write may go to at once: the innermost open one, while it has
    // no value pending and the frame is not given up on; 0 otherwise.
    std::uint64_t current = 0;
    std::uint64_t serials = 0;
    std::size_t objects = 0;  // of the closed containers' entries
    bool tooDeep = false;     // an entry of a container at the depth limit
    bool abandoned = false;
    FramePool<StreamEncoder> encoders;
    FramePool<StreamKeyed> keyed;
    FramePool<StreamUnkeyed> unkeyed;
    FramePool<StreamSingle> single;

    void reset(const CodingPath& path, const XPCWireLimits& wireLimits);
    StreamEncoder& newEncoder(const CodingPath* base, const CodingPathLink* tip, Slot& slot);

    [[noreturn]] void giveUp() {
        abandoned = true;
        current = 0;
        throw NeedsRecords{};
    }
    void check() const {
        if (abandoned) throw NeedsRecords{};
    }
    // Runs a write that may fail part way (a text beyond the wire's lengths, memory): the frame is
    // then given up on, whoever catches the failure.
    template <class Write>
    void guarded(Write&& write) {
        try {
            write();
        } catch (...) {
            abandoned = true;
            current = 0;
            throw;
        }
    }

    // Makes the container (`index`, `serial`) the innermost open one, closing those inside it;
    // gives up when it is closed already, or when it or one it would close has a value pending.
    [[gnu::always_inline]] Level& writable(std::size_t index, std::uint64_t serial) {
        if (current != serial) [[unlikely]]
            reopen(index, serial);
        return levels[index];
    }
    [[gnu::noinline]] void reopen(std::size_t index, std::uint64_t serial) {
        check();
        if (index >= levelCount || levels[index].serial != serial) giveUp();
        while (levelCount > index + 1) {
            if (levels[levelCount - 1].busy) giveUp();
            close();
        }
        if (levels[index].busy) giveUp();
        current = serial;
    }
    // Closes the innermost container: its count goes in place, and its entries count as objects
    // (the deepest of them one level below it).
    void close() {
        const Level& level = levels[levelCount - 1];
        putLittle(out.data() + level.countAt, level.count);
        objects += level.count;
        // Containers beyond the depth limit are not opened; entries of one at the limit would be.
        if (levelCount == depthLimit && level.count != 0) [[unlikely]]
            tooDeep = true;
        --levelCount;
        current = 0;
    }
    // Claims `slot` for a value written now; gives up when something was written since it began.
    void claim(Slot& slot) {
        check();
        if (slot.written || out.size() != slot.at) giveUp();
        slot.written = true;
    }
    // A single value about to be written (the root, or an entry its owner has counted): gives up
    // beyond the byte or depth limit.
    void checkSingle() {
        if (out.size() > byteLimit || levelCount >= depthLimit) giveUp();
    }
    // Writes a container's head and opens it; returns its serial (its index is the last). A
    // container beyond the depth limit, or in a frame beyond the byte limit, gives the frame up.
    std::uint64_t open(bool dictionary) {
        if (out.size() > byteLimit || levelCount >= depthLimit) giveUp();
        guarded([&] {
            std::uint8_t* head = out.extend(5);
            head[0] = dictionary ? tagDictionary : tagArray;
        });
        return opened(static_cast<std::uint32_t>(out.size() - 4));
    }
    // Opens the container whose head was just written, its count at `countAt`.
    [[gnu::always_inline]] std::uint64_t opened(std::uint32_t countAt) {
        Level& level = levels[levelCount];
        level.serial = ++serials;
        level.nameBits = 0;
        level.countAt = countAt;
        level.count = 0;
        level.busy = false;
        ++levelCount;
        current = level.serial;
        return level.serial;
    }
    // Writes the name of a new entry of the dictionary `level` (the innermost open container):
    // its length, then the bytes before the key's first NUL; gives up on a name it holds already
    // (an entry replaced). Names of 4 to 16 bytes, nearly all of them, are read as two overlapping
    // words that are checked for a NUL and stored as they are, in room the frame has already.
    [[gnu::always_inline]] void entryName(Level& level, std::string_view key) {
        const std::size_t n = key.size();
        const char* p = key.data();
        const std::size_t at = out.size();
        if (n - 4 <= 12 && at + 4 + n <= out.capacity() && at <= byteLimit) {
            std::uint8_t* to = out.data() + at;
            NameBits bits;
            if (n >= 8) {
                const std::uint64_t head = loadWord(p);
                const std::uint64_t tail = loadWord(p + n - 8);
                if (hasZeroByte(head) || hasZeroByte(tail)) return otherEntryName(level, key);
                std::memcpy(to + 4, &head, 8);
                std::memcpy(to + 4 + n - 8, &tail, 8);
                bits = wordsBits(head, tail, n);
            } else {
                const std::uint32_t head = loadHalfWord(p);
                const std::uint32_t tail = loadHalfWord(p + n - 4);
                if (hasZeroByte(head) || hasZeroByte(tail)) return otherEntryName(level, key);
                std::memcpy(to + 4, &head, 4);
                std::memcpy(to + 4 + n - 4, &tail, 4);
                bits = wordsBits(head, tail, n);
            }
            putLittle(to, static_cast<std::uint32_t>(n));
            out.commit(at + 4 + n);
            addName(level, static_cast<std::uint32_t>(at + 4), static_cast<std::uint32_t>(n), bits);
            return;
        }
        otherEntryName(level, key);
    }
    // The names entryName does not write itself, and a frame without room.
    [[gnu::noinline]] void otherEntryName(Level& level, std::string_view key) {
        if (out.size() > byteLimit) giveUp();
        // Written first: a name the dictionary holds already gives the frame up anyway.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size() + 4);
        const std::string_view name = textBeforeNul(key);
        guarded([&] { appendName(out, name); });
        addName(level, offset, static_cast<std::uint32_t>(name.size()), streamNameBits(name));
    }
    // Notes the name of `size` bytes just written at `offset`, whose bits are `bits`; gives up
    // when the dictionary holds it already.
    [[gnu::always_inline]] void addName(Level& level, std::uint32_t offset, std::uint32_t size, NameBits bits) {
        if (mayHoldName(level, bits)) checkNewName(level, offset, size);
        noteName(level, bits);
        ++level.count;
    }
    // Gives up when an earlier entry of the dictionary `level` (all of them complete, the
    // containers inside closed) has the name of `size` bytes at `offset`.
    [[gnu::noinline]] void checkNewName(const Level& level, std::uint32_t offset, std::uint32_t size) {
        const std::uint8_t* name = out.data() + offset;
        const std::uint8_t* p = out.data() + level.countAt + 4;
        for (std::uint32_t i = 0; i < level.count; ++i) {
            const std::uint32_t length = getLittle<std::uint32_t>(p);
            if (length == size && sameBytes(p + 4, name, size)) giveUp();
            p = skipObject(p + 4 + length);
        }
    }
    // The end of the complete object at `p`.
    static const std::uint8_t* skipObject(const std::uint8_t* p) {
        switch (p[0]) {
            case tagInt64:
            case tagUInt64:
            case tagDouble:
            case tagDate:
                return p + 9;
            case tagString:
            case tagData:
                return p + 5 + getLittle<std::uint32_t>(p + 1);
            case tagUUID:
                return p + 17;
            case tagEndpoint:
                return p + 5;
            case tagArray: {
                const std::uint32_t count = getLittle<std::uint32_t>(p + 1);
                p += 5;
                for (std::uint32_t i = 0; i < count; ++i) p = skipObject(p);
                return p;
            }
            case tagDictionary: {
                const std::uint32_t count = getLittle<std::uint32_t>(p + 1);
                p += 5;
                for (std::uint32_t i = 0; i < count; ++i) p = skipObject(p + 4 + getLittle<std::uint32_t>(p));
                return p;
            }
            default:
                return p + 1;
        }
    }
    // Writes the name of a new entry (named `key`) of the container (`index`, `serial`), with room
    // for `room` bytes more after it, when that takes nothing but writing: the container takes
    // writes, the frame has room, the name is of 4 to 16 bytes without a NUL and its bit is new to
    // the dictionary. Returns where the entry's value goes, or nullptr having changed nothing.
    // Nothing in it calls out, so that it needs few registers saved.
    [[gnu::always_inline]] std::uint8_t* quickName(std::size_t index, std::uint64_t serial, std::string_view key,
                                                   std::size_t room) {
        const std::size_t n = key.size();
        const std::size_t at = out.size();
        if (current != serial || n - 4 > 12 || at + 4 + n + room > out.capacity() || at > byteLimit) return nullptr;
        const char* p = key.data();
        std::uint8_t* to = out.data() + at;
        Level& level = levels[index];
        NameBits bits;
        if (n >= 8) {
            const std::uint64_t head = loadWord(p);
            const std::uint64_t tail = loadWord(p + n - 8);
            if (hasZeroByte(head) || hasZeroByte(tail)) return nullptr;
            bits = wordsBits(head, tail, n);
            if (mayHoldName(level, bits)) return nullptr;
            std::memcpy(to + 4, &head, 8);
            std::memcpy(to + 4 + n - 8, &tail, 8);
        } else {
            const std::uint32_t head = loadHalfWord(p);
            const std::uint32_t tail = loadHalfWord(p + n - 4);
            if (hasZeroByte(head) || hasZeroByte(tail)) return nullptr;
            bits = wordsBits(head, tail, n);
            if (mayHoldName(level, bits)) return nullptr;
            std::memcpy(to + 4, &head, 4);
            std::memcpy(to + 4 + n - 4, &tail, 4);
        }
        putLittle(to, static_cast<std::uint32_t>(n));
        noteName(level, bits);
        ++level.count;
        out.commit(at + 4 + n);
        return to + 4 + n;
    }
    // The name of a scalar entry (see quickName), then written by quickScalarValue, when the scalar
    // is of a fixed size or a text (without a NUL) or data of up to 16 bytes.
    [[gnu::always_inline]] bool quickScalarEntry(std::size_t index, std::uint64_t serial, std::string_view key,
                                                 const ScalarView& value) {
        const std::size_t kind = value.index();
        if (kind > 13) return false;
        if (kind == 11) {
            const std::string_view text = *std::get_if<11>(&value);
            if (text.size() > 16 || findNul(text.data(), text.size())) return false;
        } else if (kind == 13) {
            if (std::get_if<13>(&value)->size() > 16) return false;
        }
        return quickName(index, serial, key, kShortValueRoom) != nullptr;
    }
    // A text (without a NUL) or data as a new entry (see quickName); false, having changed nothing,
    // for other scalars and when that takes more.
    bool quickBlobEntry(std::size_t index, std::uint64_t serial, std::string_view key, const ScalarView& value) {
        std::span<const std::uint8_t> bytes;
        std::uint8_t tag;
        if (const auto* text = std::get_if<11>(&value)) {
            if (text->size() > UINT32_MAX || findNul(text->data(), text->size())) return false;
            bytes = {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
            tag = tagString;
        } else if (const auto* data = std::get_if<13>(&value)) {
            if (data->size() > UINT32_MAX) return false;
            bytes = *data;
            tag = tagData;
        } else {
            return false;
        }
        std::uint8_t* to = quickName(index, serial, key, 5 + bytes.size());
        if (!to) return false;
        to[0] = tag;
        putLittle(to + 1, static_cast<std::uint32_t>(bytes.size()));
        copyBytes(to + 5, bytes.data(), bytes.size());
        out.commit(out.size() + 5 + bytes.size());
        return true;
    }
    // The name of a record's entry (see quickName) and the head of its dictionary, opened; returns
    // the dictionary's serial, or 0 having changed nothing.
    [[gnu::always_inline]] std::uint64_t quickRecordHead(std::size_t index, std::uint64_t serial,
                                                         std::string_view key) {
        if (levelCount >= depthLimit) return 0;
        std::uint8_t* head = quickName(index, serial, key, 5);
        if (!head) return 0;
        levels[index].busy = true;
        head[0] = tagDictionary;
        out.commit(out.size() + 5);
        return opened(static_cast<std::uint32_t>(out.size() - 4));
    }
    // The same when it takes more.
    [[gnu::noinline]] std::uint64_t otherRecordHead(std::size_t index, std::uint64_t serial, std::string_view key) {
        Level& level = writable(index, serial);
        entryName(level, key);
        pending(level);
        return open(true);
    }
    // Writes the value quickScalarEntry took, at the end of the frame, which has room for it.
    [[gnu::noinline]] void quickScalarValue(const ScalarView& value) {
        std::uint8_t* to = out.data() + out.size();
        if (scalarInRoom(to, value)) return;
        ShortBytes bytes;
        if (const auto* text = std::get_if<11>(&value)) {
            bytes = {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
            to[0] = tagString;
        } else {
            const auto& data = *std::get_if<13>(&value);
            bytes = {data.data(), data.size()};
            to[0] = tagData;
        }
        putLittle(to + 1, static_cast<std::uint32_t>(bytes.size));
        copyShort(to + 5, bytes.data, bytes.size);
        out.commit(out.size() + 5 + bytes.size);
    }
    // Room for any value quickScalarEntry writes: a text or data of 16 bytes.
    static constexpr std::size_t kShortValueRoom = 5 + 16;
    struct ShortBytes {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // Copies up to 16 bytes in a few moves (overlapping ones for the lengths between).
    [[gnu::always_inline]] static void copyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
        if (n >= 8) {
            const std::uint64_t a = loadWord(from);
            const std::uint64_t b = loadWord(from + n - 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4) {
            const std::uint32_t a = loadHalfWord(from);
            const std::uint32_t b = loadHalfWord(from + n - 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else if (n != 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // Writes a scalar value: those of a fixed size in room the frame has already, without a call.
    [[gnu::always_inline]] void scalar(const ScalarView& value) {
        if (out.size() + 17 <= out.capacity() && scalarInRoom(out.data() + out.size(), value)) return;
        otherScalar(value);
    }
    // Writes a scalar of a fixed size at `to`, the end of the frame, with room for 17 bytes; false
    // for texts and data.
    [[gnu::always_inline]] bool scalarInRoom(std::uint8_t* to, const ScalarView& value) {
        switch (value.index()) {
            case 0: return fixed(to, 1, *std::get_if<0>(&value) ? tagTrue : tagFalse);
            case 1: return word(to, tagInt64, signedWord(*std::get_if<1>(&value)));
            case 2: return word(to, tagInt64, signedWord(*std::get_if<2>(&value)));
            case 3: return word(to, tagInt64, signedWord(*std::get_if<3>(&value)));
            case 4: return word(to, tagInt64, signedWord(*std::get_if<4>(&value)));
            case 5: return word(to, tagUInt64, static_cast<std::uint64_t>(*std::get_if<5>(&value)));
            case 6: return word(to, tagUInt64, static_cast<std::uint64_t>(*std::get_if<6>(&value)));
            case 7: return word(to, tagUInt64, static_cast<std::uint64_t>(*std::get_if<7>(&value)));
            case 8: return word(to, tagUInt64, static_cast<std::uint64_t>(*std::get_if<8>(&value)));
            case 9: return word(to, tagDouble, doubleBits(static_cast<double>(*std::get_if<9>(&value))));
            case 10: return word(to, tagDouble, doubleBits(*std::get_if<10>(&value)));
            case 12:
                std::memcpy(to + 1, std::get_if<12>(&value)->bytes().data(), 16);
                return fixed(to, 17, tagUUID);
            default:
                return false;
        }
    }
    [[gnu::always_inline]] bool fixed(std::uint8_t* to, std::size_t size, std::uint8_t tag) {
        to[0] = tag;
        out.commit(out.size() + size);
        return true;
    }
    static std::uint64_t signedWord(std::int64_t v) { return static_cast<std::uint64_t>(v); }
    [[gnu::always_inline]] bool word(std::uint8_t* to, std::uint8_t tag, std::uint64_t v) {
        putLittle(to + 1, v);
        return fixed(to, 9, tag);
    }
    // Texts, data, and any scalar in a frame without room.
    [[gnu::noinline]] void otherScalar(const ScalarView& value) {
        guarded([&] { appendScalar(out, value); });
    }
    // Marks the innermost container (`index`) as having a value pending, for the length of it.
    void pending(Level& level) {
        level.busy = true;
        current = 0;
    }
    // The pending value of the container (`index`, `serial`) is written: its own containers are
    // complete, and the container takes writes again.
    void done(std::size_t index, std::uint64_t serial) {
        check();
        // Most often the value's own container is still the innermost one.
        if (levelCount == index + 2 && levels[index].serial == serial) {
            close();
            levels[index].busy = false;
            current = serial;
            return;
        }
        if (index >= levelCount || levels[index].serial != serial) giveUp();
        while (levelCount > index + 1) close();
        levels[index].busy = false;
        current = serial;
    }
    // The same after a record whose dictionary is `inner`: when that is still the container taking
    // writes (so the innermost one, and nothing given up), it is the only one to close.
    void recordDone(std::size_t index, std::uint64_t serial, std::uint64_t inner) {
        if (current == inner) [[likely]] {
            close();
            levels[index].busy = false;
            current = serial;
            return;
        }
        done(index, serial);
    }
    // Writes the value `encode` writes as a new entry (under `key`) or element of the container
    // (`index`, `serial`); `path` already ends with the entry's key or index.
    void nested(std::size_t index, std::uint64_t serial, const CodingKey* key, EncodeRef encode,
                const LazyCodingPath& path);
    // Writes the record whose entries `entries` writes as a new entry (under `key`) of the
    // dictionary (`index`, `serial`): its container opens in place, on the same encoder, whose
    // path already ends with `key`.
    void record(std::size_t index, std::uint64_t serial, std::string_view key,
                FunctionRef<void(KeyedEncodingContainer&)> entries, StreamEncoder& encoder);
};

namespace {

using StreamSession = StreamingFrameEncoder::Session;

class StreamEncoder final : public Encoder {
  public:
    void init(StreamSession& session, const CodingPath* base, const CodingPathLink* tip, Slot& slot) {
        session_ = &session;
        slot_ = &slot;
        kind_ = Kind::none;
        level_ = 0;
        serial_ = 0;
        path_.reset(base, tip);
        if (!userInfo_.empty()) userInfo_.clear();
    }

    StreamSession& session() { return *session_; }
    LazyCodingPath& path() { return path_; }
    Slot& slot() { return *slot_; }

    const CodingPath& codingPath() const override { return path_.get(); }
    CodingUserInfo& userInfo() override { return userInfo_; }
    KeyedEncodingContainer container() override;
    UnkeyedEncodingContainer unkeyedContainer() override;
    SingleValueEncodingContainer singleValueContainer() override;

  private:
    enum class Kind { none, keyed, unkeyed, single };

    // This encoder's container: made by the first request, the same one for a repeated request.
    void claimContainer(Kind kind) {
        session_->check();
        if (kind_ == kind) return;
        if (kind_ != Kind::none) session_->giveUp();
        session_->claim(*slot_);
        kind_ = kind;
        serial_ = session_->open(kind == Kind::keyed);
        level_ = session_->levelCount - 1;
    }

    StreamSession* session_ = nullptr;
    Slot* slot_ = nullptr;
    Kind kind_ = Kind::none;
    std::size_t level_ = 0;
    std::uint64_t serial_ = 0;
    LazyCodingPath path_;
    CodingUserInfo userInfo_;
};

KeyedEncodingContainer keyedHandle(StreamEncoder& encoder, std::size_t level, std::uint64_t serial);
UnkeyedEncodingContainer unkeyedHandle(StreamEncoder& encoder, std::size_t level, std::uint64_t serial);

// What keyed and unkeyed containers share: their encoder and the open container they write into.
class StreamPlace {
  public:
    void init(StreamEncoder& encoder, std::size_t level, std::uint64_t serial) {
        encoder_ = &encoder;
        session_ = &encoder.session();
        level_ = level;
        serial_ = serial;
    }

  protected:
    StreamSession& session() const { return *session_; }
    Level& writable() const { return session().writable(level_, serial_); }
    void scalar(const ScalarView& value) const { session().scalar(value); }
    void nested(const CodingKey* key, EncodeRef encode) const {
        session().nested(level_, serial_, key, encode, encoder_->path());
    }
    // A container opened as the entry just begun.
    KeyedEncodingContainer keyedInside() const {
        const std::uint64_t serial = session().open(true);
        return keyedHandle(*encoder_, session().levelCount - 1, serial);
    }
    UnkeyedEncodingContainer unkeyedInside() const {
        const std::uint64_t serial = session().open(false);
        return unkeyedHandle(*encoder_, session().levelCount - 1, serial);
    }

    StreamEncoder* encoder_ = nullptr;
    StreamSession* session_ = nullptr;
    std::size_t level_ = 0;
    std::uint64_t serial_ = 0;
};

class StreamKeyed final : public KeyedEncodingContainerImpl, public StreamPlace {
  public:
    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    void encodeNil(const CodingKey& key) override {
        entry(key);
        session().out.push(tagNull);
    }
    void encodeScalar(const CodingKey& key, ScalarValue value) override {
        encodeScalarView(key, scalarViewOf(value));
    }
    void encodeScalarView(const CodingKey& key, const ScalarView& value) override {
        if (session_->quickScalarEntry(level_, serial_, key.text(), value)) return session_->quickScalarValue(value);
        otherScalarEntry(key, value);
    }
    void encodeNested(const CodingKey& key, EncodeRef encode, const std::type_info&) override {
        ScopedPathLink link(encoder_->path(), key);
        nested(&key, encode);
    }
    void encodeRecord(const CodingKey& key, FunctionRef<void(KeyedEncodingContainer&)> entries,
                      const std::type_info&) override {
        ScopedPathLink link(encoder_->path(), key);
        session().record(level_, serial_, key.text(), entries, *encoder_);
    }
    KeyedEncodingContainer nestedContainer(const CodingKey& key) override {
        session().entryName(writable(), key.text());
        return keyedInside();
    }
    UnkeyedEncodingContainer nestedUnkeyedContainer(const CodingKey& key) override {
        session().entryName(writable(), key.text());
        return unkeyedInside();
    }
    std::shared_ptr<Encoder> superEncoder() override { session().giveUp(); }
    std::shared_ptr<Encoder> superEncoder(const CodingKey&) override { session().giveUp(); }

  private:
    // A new entry's name, before its scalar value.
    void entry(const CodingKey& key) { session().entryName(writable(), key.text()); }
    [[gnu::noinline]] void otherScalarEntry(const CodingKey& key, const ScalarView& value) {
        // Longer texts and data, still often with room and a plain name.
        if (session_->quickBlobEntry(level_, serial_, key.text(), value)) return;
        entry(key);
        scalar(value);
    }
};

class StreamUnkeyed final : public UnkeyedEncodingContainerImpl, public StreamPlace {
  public:
    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    std::int64_t count() const override {
        StreamSession& s = session();
        s.check();
        if (level_ >= s.levelCount || s.levels[level_].serial != serial_) s.giveUp();
        return s.levels[level_].count;
    }
    void encodeNil() override {
        element();
        session().out.push(tagNull);
    }
    void encodeScalar(ScalarValue value) override { encodeScalarView(scalarViewOf(value)); }
    void encodeScalarView(const ScalarView& value) override {
        element();
        scalar(value);
    }
    void encodeNested(EncodeRef encode, const std::type_info&) override {
        ScopedPathLink link(encoder_->path(), count());
        nested(nullptr, encode);
    }
    KeyedEncodingContainer nestedContainer() override {
        ++writable().count;
        return keyedInside();
    }
    UnkeyedEncodingContainer nestedUnkeyedContainer() override {
        ++writable().count;
        return unkeyedInside();
    }
    std::shared_ptr<Encoder> superEncoder() override { session().giveUp(); }

  private:
    void element() {
        ++writable().count;
        if (session().out.size() > session().byteLimit) session().giveUp();
    }
};

class StreamSingle final : public SingleValueEncodingContainerImpl {
  public:
    void init(StreamEncoder& encoder) { encoder_ = &encoder; }

    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    void encodeNil() override {
        value();
        session().out.push(tagNull);
    }
    void encodeScalar(ScalarValue value) override { encodeScalarView(scalarViewOf(value)); }
    void encodeScalarView(const ScalarView& v) override {
        value();
        session().scalar(v);
    }
    // The nested value takes this encoder's place.
    void encodeNested(EncodeRef encode, const std::type_info&) override {
        session().check();
        StreamEncoder& nested =
            session().newEncoder(encoder_->path().base(), encoder_->path().tip(), encoder_->slot());
        session().guarded([&] { encode(nested); });
        if (!encoder_->slot().written) session().giveUp();
    }

  private:
    StreamSession& session() { return encoder_->session(); }
    void value() {
        session().claim(encoder_->slot());
        session().checkSingle();
    }

    StreamEncoder* encoder_ = nullptr;
};

KeyedEncodingContainer keyedHandle(StreamEncoder& encoder, std::size_t level, std::uint64_t serial) {
    auto& c = encoder.session().keyed.take();
    c.init(encoder, level, serial);
    return KeyedEncodingContainer(pooled<KeyedEncodingContainerImpl>(c));
}

UnkeyedEncodingContainer unkeyedHandle(StreamEncoder& encoder, std::size_t level, std::uint64_t serial) {
    auto& c = encoder.session().unkeyed.take();
    c.init(encoder, level, serial);
    return UnkeyedEncodingContainer(pooled<UnkeyedEncodingContainerImpl>(c));
}

KeyedEncodingContainer StreamEncoder::container() {
    claimContainer(Kind::keyed);
    return keyedHandle(*this, level_, serial_);
}

UnkeyedEncodingContainer StreamEncoder::unkeyedContainer() {
    claimContainer(Kind::unkeyed);
    return unkeyedHandle(*this, level_, serial_);
}

SingleValueEncodingContainer StreamEncoder::singleValueContainer() {
    session_->check();
    // A second request fails the other way.
    if (kind_ != Kind::none) session_->giveUp();
    kind_ = Kind::single;
    auto& c = session_->single.take();
    c.init(*this);
    return SingleValueEncodingContainer(pooled<SingleValueEncodingContainerImpl>(c));
}

}  // namespace

void StreamingFrameEncoder::Session::nested(std::size_t index, std::uint64_t serial, const CodingKey* key,
                                            EncodeRef encode, const LazyCodingPath& path) {
    Level& level = writable(index, serial);
    if (key) {
        entryName(level, key->text());
    } else {
        ++level.count;
        if (out.size() > byteLimit) giveUp();
    }
    pending(level);
    Slot slot{out.size(), false};
    StreamEncoder& encoder = newEncoder(path.base(), path.tip(), slot);
    // Even when the value's owner catches a failure, the frame is no longer what the value wrote.
    guarded([&] { encode(encoder); });
    check();
    if (!slot.written) giveUp();
    done(index, serial);
}

void StreamingFrameEncoder::Session::record(std::size_t index, std::uint64_t serial, std::string_view key,
                                            FunctionRef<void(KeyedEncodingContainer&)> entries,
                                            StreamEncoder& encoder) {
    std::uint64_t inner = quickRecordHead(index, serial, key);
    if (inner == 0) inner = otherRecordHead(index, serial, key);
    KeyedEncodingContainer container = keyedHandle(encoder, levelCount - 1, inner);
    // Even when the record's owner catches a failure, the frame is no longer what it wrote.
    guarded([&] { entries(container); });
    recordDone(index, serial, inner);
}

[[gnu::always_inline]] inline void StreamingFrameEncoder::Session::reset(const CodingPath& path,
                                                                         const XPCWireLimits& wireLimits) {
    at = &path;
    byteLimit = std::min<std::size_t>(wireLimits.maxBytes, UINT32_MAX / 2);
    depthLimit = std::min(wireLimits.maxDepth, kDepthCeiling);
    out.clearKeeping(kKeptBufferBytes);
    levelCount = 0;
    current = 0;
    objects = 0;
    tooDeep = false;
    abandoned = false;
    encoders.reset();
    keyed.reset();
    unkeyed.reset();
    single.reset();
}

StreamEncoder& StreamingFrameEncoder::Session::newEncoder(const CodingPath* base, const CodingPathLink* tip,
                                                          Slot& slot) {
    StreamEncoder& encoder = encoders.take();
    encoder.init(*this, base, tip, slot);
    return encoder;
}

StreamingFrameEncoder::StreamingFrameEncoder() : session_(std::make_unique<StreamSession>()) {}
StreamingFrameEncoder::~StreamingFrameEncoder() = default;

// Writes the frame into the session's buffer; false when the value needs the other way.
bool StreamingFrameEncoder::write(EncodeRef encode, const CodingPath& at, const XPCWireLimits& limits) {
    StreamSession& s = *session_;
    s.reset(at, limits);
    std::uint8_t* header = s.out.extend(kHeaderSize);
    header[0] = kMagic0;
    header[1] = kMagic1;
    header[2] = kVersion;
    Slot root{s.out.size(), false};
    StreamEncoder& top = s.newEncoder(s.at, nullptr, root);
    try {
        encode(top);
    } catch (...) {
        // The value's own failure, or one of the cases above: the other way gives the error.
        return false;
    }
    if (s.abandoned || !root.written) return false;
    while (s.levelCount != 0) s.close();
    // The root and every container's entries.
    return s.objects + 1 <= limits.maxObjects && !s.tooDeep && s.out.size() <= limits.maxBytes;
}

std::optional<std::span<const std::uint8_t>> StreamingFrameEncoder::tryEncode(EncodeRef encode, const CodingPath& at,
                                                                            const XPCWireLimits& limits) {
    if (!write(encode, at, limits)) return std::nullopt;
    return std::span<const std::uint8_t>(session_->out);
}

bool StreamingFrameEncoder::tryAppend(std::vector<std::uint8_t>& out, EncodeRef encode,
                                      const CodingPath& at, const XPCWireLimits& limits) {
    if (!write(encode, at, limits)) return false;
    const FrameBytes& frame = session_->out;
    // Into an empty buffer (a frame of its own) by the plainer assign.
    if (out.empty()) {
        out.assign(frame.data(), frame.data() + frame.size());
    } else {
        out.insert(out.end(), frame.data(), frame.data() + frame.size());
    }
    return true;
}

}  // namespace kestovar
