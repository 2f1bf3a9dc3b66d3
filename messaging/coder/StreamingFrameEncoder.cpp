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

// Buffers larger than this are freed between values.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

// Thrown inside a one-pass write when the value needs the other way; never leaves tryAppend.
struct NeedsRecords {};

// An open container: where its count goes and what it holds so far.
// 32 bytes: the open containers are indexed and counted on every write.
struct Level {
    std::uint64_t serial = 0;  // tells a container apart from a later one at the same depth
    std::uint64_t nameBits = 0;
    std::uint32_t countAt = 0;
    std::uint32_t count = 0;
    std::uint32_t namesFrom = 0;  // its entries' names in Session::names
    bool dictionary = false;
    bool busy = false;  // a nested value is being written into it
};
static_assert(sizeof(Level) == 32);

struct Name {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Where one value goes: the end of the frame as it was when the value began.
struct Slot {
    std::size_t at = 0;
    bool written = false;
};

class StreamEncoder;
class StreamKeyed;
class StreamUnkeyed;
class StreamSingle;

}  // namespace

struct StreamingFrameEncoder::Session {
    XPCWireLimits limits;
    const CodingPath* at = nullptr;  // the caller's, for the length of one tryAppend
    FrameBytes out;
    std::vector<Level> levels;  // open containers, innermost last
    std::vector<Name> names;    // entry names of the open dictionaries
    std::uint64_t serials = 0;
    std::size_t objects = 0;
    std::size_t depth = 0;  // of the deepest object so far
    bool abandoned = false;
    FramePool<StreamEncoder> encoders;
    FramePool<StreamKeyed> keyed;
    FramePool<StreamUnkeyed> unkeyed;
    FramePool<StreamSingle> single;

    void reset(const CodingPath& path, const XPCWireLimits& wireLimits);
    StreamEncoder& newEncoder(const CodingPath* base, const CodingPathLink* tip, Slot& slot);

    [[noreturn]] void giveUp() {
        abandoned = true;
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
            throw;
        }
    }

    // Makes the container (`index`, `serial`) the innermost open one, closing those inside it;
    // gives up when it is closed already, or when it or one it would close has a value pending.
    [[gnu::always_inline]] Level& writable(std::size_t index, std::uint64_t serial) {
        check();
        if (index >= levels.size() || levels[index].serial != serial) giveUp();
        while (levels.size() > index + 1) {
            if (levels.back().busy) giveUp();
            close();
        }
        if (levels[index].busy) giveUp();
        return levels[index];
    }
    void close() {
        const Level& level = levels.back();
        putLittle(out.data() + level.countAt, level.count);
        names.resize(level.namesFrom);
        levels.pop_back();
    }
    // One object more, inside the open containers. A frame past the byte limit is given up on
    // early (its offsets are kept in 32 bits).
    void counted() {
        if (out.size() > std::min<std::size_t>(limits.maxBytes, UINT32_MAX)) giveUp();
        ++objects;
        depth = std::max(depth, levels.size() + 1);
    }
    // Claims `slot` for a value written now; gives up when something was written since it began.
    void claim(Slot& slot) {
        check();
        if (slot.written || out.size() != slot.at) giveUp();
        slot.written = true;
    }
    // Writes a container's head and opens it; returns its serial (its index is the last).
    std::uint64_t open(bool dictionary) {
        counted();
        Level level;
        guarded([&] {
            std::uint8_t* head = out.extend(5);
            head[0] = dictionary ? tagDictionary : tagArray;
            level.serial = ++serials;
            level.countAt = static_cast<std::uint32_t>(out.size() - 4);
            level.namesFrom = static_cast<std::uint32_t>(names.size());
            level.dictionary = dictionary;
            levels.push_back(level);
        });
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
        if (n >= 4 && n <= 16 && at + 4 + n <= out.capacity()) {
            std::uint8_t* to = out.data() + at;
            bool plain;
            if (n >= 8) {
                const std::uint64_t head = loadWord(p);
                const std::uint64_t tail = loadWord(p + n - 8);
                plain = !hasZeroByte(head) && !hasZeroByte(tail);
                std::memcpy(to + 4, &head, 8);
                std::memcpy(to + 4 + n - 8, &tail, 8);
            } else {
                std::uint32_t head;
                std::uint32_t tail;
                std::memcpy(&head, p, 4);
                std::memcpy(&tail, p + n - 4, 4);
                plain = !hasZeroByte(head) && !hasZeroByte(tail);
                std::memcpy(to + 4, &head, 4);
                std::memcpy(to + 4 + n - 4, &tail, 4);
            }
            if (plain) {
                putLittle(to, static_cast<std::uint32_t>(n));
                out.resize(at + 4 + n);
                addName(level, static_cast<std::uint32_t>(at + 4), key);
                return;
            }
        }
        otherEntryName(level, key);
    }
    // The names entryName does not write itself, and a frame without room.
    [[gnu::noinline]] void otherEntryName(Level& level, std::string_view key) {
        // Written first: a name the dictionary holds already gives the frame up anyway.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size() + 4);
        const std::string_view name = textBeforeNul(key);
        guarded([&] { appendName(out, name); });
        addName(level, offset, name);
    }
    // Notes the name just written at `offset`; gives up when the dictionary holds it already.
    [[gnu::always_inline]] void addName(Level& level, std::uint32_t offset, std::string_view name) {
        const std::uint64_t bit = nameBit(name);
        if (level.nameBits & bit) checkNewName(level, name);
        if (names.size() == names.capacity()) {
            guarded([&] { names.reserve(names.size() * 2 + 16); });
        }
        names.push_back({offset, static_cast<std::uint32_t>(name.size())});
        level.nameBits |= bit;
        ++level.count;
    }
    [[gnu::noinline]] void checkNewName(const Level& level, std::string_view name) {
        for (std::size_t i = level.namesFrom; i < names.size(); ++i) {
            if (names[i].size == name.size() && sameBytes(out.data() + names[i].offset, name.data(), name.size()))
                giveUp();
        }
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

using Session = StreamingFrameEncoder::Session;

class StreamEncoder final : public Encoder {
  public:
    void init(Session& session, const CodingPath* base, const CodingPathLink* tip, Slot& slot) {
        session_ = &session;
        slot_ = &slot;
        kind_ = Kind::none;
        level_ = 0;
        serial_ = 0;
        path_.reset(base, tip);
        if (!userInfo_.empty()) userInfo_.clear();
    }

    Session& session() { return *session_; }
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
        level_ = session_->levels.size() - 1;
    }

    Session* session_ = nullptr;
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
        level_ = level;
        serial_ = serial;
    }

  protected:
    Session& session() const { return encoder_->session(); }
    Level& writable() const { return session().writable(level_, serial_); }
    void scalar(const ScalarView& value) const {
        session().guarded([&] { appendScalar(session().out, value); });
    }
    void nested(const CodingKey* key, EncodeRef encode) const {
        session().nested(level_, serial_, key, encode, encoder_->path());
    }
    // A container opened as the entry just begun.
    KeyedEncodingContainer keyedInside() const {
        const std::uint64_t serial = session().open(true);
        return keyedHandle(*encoder_, session().levels.size() - 1, serial);
    }
    UnkeyedEncodingContainer unkeyedInside() const {
        const std::uint64_t serial = session().open(false);
        return unkeyedHandle(*encoder_, session().levels.size() - 1, serial);
    }

    StreamEncoder* encoder_ = nullptr;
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
        entry(key);
        scalar(value);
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
    void entry(const CodingKey& key) {
        session().entryName(writable(), key.text());
        session().counted();
    }
};

class StreamUnkeyed final : public UnkeyedEncodingContainerImpl, public StreamPlace {
  public:
    const CodingPath& codingPath() const override { return encoder_->codingPath(); }
    std::int64_t count() const override {
        Session& s = session();
        s.check();
        if (level_ >= s.levels.size() || s.levels[level_].serial != serial_) s.giveUp();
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
        session().counted();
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
        session().guarded([&] { appendScalar(session().out, v); });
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
    Session& session() { return encoder_->session(); }
    void value() {
        session().claim(encoder_->slot());
        session().counted();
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
    }
    level.busy = true;
    Slot slot{out.size(), false};
    StreamEncoder& encoder = newEncoder(path.base(), path.tip(), slot);
    // Even when the value's owner catches a failure, the frame is no longer what the value wrote.
    guarded([&] { encode(encoder); });
    check();
    if (!slot.written) giveUp();
    // The value's own containers are complete.
    if (index >= levels.size() || levels[index].serial != serial) giveUp();
    while (levels.size() > index + 1) close();
    levels[index].busy = false;
}

void StreamingFrameEncoder::Session::record(std::size_t index, std::uint64_t serial, std::string_view key,
                                            FunctionRef<void(KeyedEncodingContainer&)> entries,
                                            StreamEncoder& encoder) {
    Level& level = writable(index, serial);
    entryName(level, key);
    level.busy = true;
    const std::uint64_t inner = open(true);
    KeyedEncodingContainer container = keyedHandle(encoder, levels.size() - 1, inner);
    // Even when the record's owner catches a failure, the frame is no longer what it wrote.
    guarded([&] { entries(container); });
    check();
    // The record's own containers are complete.
    if (index >= levels.size() || levels[index].serial != serial) giveUp();
    while (levels.size() > index + 1) close();
    levels[index].busy = false;
}

void StreamingFrameEncoder::Session::reset(const CodingPath& path, const XPCWireLimits& wireLimits) {
    at = &path;
    limits = wireLimits;
    out.clearKeeping(kKeptBufferBytes);
    levels.clear();
    names.clear();
    objects = 0;
    depth = 0;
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

StreamingFrameEncoder::StreamingFrameEncoder() : session_(std::make_unique<Session>()) {}
StreamingFrameEncoder::~StreamingFrameEncoder() = default;

bool StreamingFrameEncoder::tryAppend(std::vector<std::uint8_t>& out, const EncodeFn& encode,
                                      const CodingPath& at, const XPCWireLimits& limits) {
    Session& s = *session_;
    s.reset(at, limits);
    const std::uint8_t header[kHeaderSize] = {kMagic0, kMagic1, kVersion};
    s.out.append(header, kHeaderSize);
    Slot root{s.out.size(), false};
    StreamEncoder& top = s.newEncoder(s.at, nullptr, root);
    try {
        encode(top);
    } catch (...) {
        // The value's own failure, or one of the cases above: the other way gives the error.
        return false;
    }
    if (s.abandoned || !root.written) return false;
    while (!s.levels.empty()) s.close();
    if (s.objects > limits.maxObjects || s.depth > std::min(limits.maxDepth, kDepthCeiling) ||
        s.out.size() > limits.maxBytes)
        return false;
    out.insert(out.end(), s.out.data(), s.out.data() + s.out.size());
    return true;
}

}  // namespace kestovar
