/*
 * Reads values directly from the bytes of an XPC frame, without building an object tree first. The
 * frame is indexed into a flat table of nodes, where a container's first child is the node after
 * it and `next` leads past a node's whole subtree. decodeWith fills the index, resets the pools
 * and runs the decode function on a decoder for node 0; the readers it asks for hold node numbers
 * and find names and payloads through the index. Decoders and readers come from the session's
 * pools and are set up by init on each take. Coding paths are chains of links on the stack, so a
 * nested decoder may use its path only while the read that made it is running.
 */
#include "messaging/coder/XPCFrameDecoder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "messaging/coder/CodingPathChain.h"
#include "messaging/coder/FramePool.h"
#include "messaging/coder/ScalarReader.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireTags.h"

namespace kestovar {

namespace {

// Dictionaries with more entries than this are looked up through a hash table.
constexpr std::uint32_t kLinearLookup = 32;
// Means "no such entry" in look-ups and "empty slot" in the hash table.
constexpr std::uint32_t kNoNode = UINT32_MAX;

// Whether the entry name `name` (which holds no NUL) is the key's text cut at its first NUL. Names
// of 4 to 16 bytes (nearly all) are compared as two overlapping words in place.
[[gnu::always_inline]] inline bool namesKey(std::string_view name, std::string_view key) {
    const std::size_t n = name.size();
    // A longer key matches only if it has a NUL right where the name ends: the name "ab" matches
    // the key "ab\0cd" but not "abc". Past this line the key has at least n bytes, so the
    // comparisons below stay inside both texts.
    if (n != key.size() && (n > key.size() || key[n] != '\0')) return false;
    const char* a = name.data();
    const char* b = key.data();
    // For 11 bytes the two words cover bytes 0 to 7 and 3 to 10; the overlap is compared twice,
    // which costs less than a loop.
    if (n >= 8 && n <= 16)
        return xpc_wire::loadWord(a) == xpc_wire::loadWord(b) &&
               xpc_wire::loadWord(a + n - 8) == xpc_wire::loadWord(b + n - 8);
    // The same with half words: for 6 bytes, bytes 0 to 3 and 2 to 5.
    if (n >= 4 && n < 8)
        return xpc_wire::loadHalfWord(a) == xpc_wire::loadHalfWord(b) &&
               xpc_wire::loadHalfWord(a + n - 4) == xpc_wire::loadHalfWord(b + n - 4);
    return xpc_wire::sameBytes(a, b, n);
}

class FrameDecoder;
class FrameKeyedReader;
class FrameUnkeyedReader;
class FrameSingleValueReader;

}  // namespace

// What the decoders and readers of one frame share. They keep pointers to it and to its index, so
// it must stay in place while they are in use. It holds one frame at a time; `root` is the empty
// path that the top-level decoder starts from.
struct XPCFrameDecoder::Session {
    XPCWireLimits limits;
    XPCFrameIndex index;
    const CodingPath root;
    FramePool<FrameDecoder> decoders;
    FramePool<FrameKeyedReader> keyed;
    FramePool<FrameUnkeyedReader> unkeyed;
    FramePool<FrameSingleValueReader> single;

    const XPCFrameNode& node(std::uint32_t i) const { return index.node(i); }
    // Inlined into every nested read.
    [[gnu::always_inline]] inline FrameDecoder& newDecoder(std::uint32_t node, const CodingPath* base,
                                                           const CodingPathLink* tip);
    // Run by readValue before each top-level read. Node numbers held by readers of an earlier
    // frame mean nothing in the new one.
    void reset() {
        decoders.reset();
        keyed.reset();
        unkeyed.reset();
        single.reset();
    }
};

namespace {

using DecoderSession = XPCFrameDecoder::Session;

// What the scalar readers need of an object of the frame.
struct FrameScalar {
    // References only: the adapter is made for a single readScalarFrom call and not kept.
    const XPCFrameIndex& index;
    const XPCFrameNode& node;
    XPCType type() const { return node.type; }
    bool boolValue() const { return index.boolValue(node); }
    std::int64_t int64Value() const { return index.int64Value(node); }
    std::uint64_t uint64Value() const { return index.uint64Value(node); }
    double doubleValue() const { return index.doubleValue(node); }
    std::string_view text() const { return index.text(node); }
    UUID uuidValue() const { return index.uuidValue(node); }
    std::span<const std::uint8_t> bytes() const { return index.data(node); }
};

// Decodes one node of the frame. As a Decoder it hands out containers; as an XPCFrameNestedReader
// it lets code that got its formView start nested reads by node number. The containers it makes
// point back to it and share its path.
class FrameDecoder final : public Decoder, public XPCFrameNestedReader {
  public:
    // Must set everything a previous use may have left, since the object comes from a pool. `base`
    // and `tip` are borrowed, not copied; a caller that passes null for them has to call ownPath
    // next, as the superDecoder methods do.
    void init(DecoderSession& session, std::uint32_t node, const CodingPath* base, const CodingPathLink* tip) {
        session_ = &session;
        node_ = node;
        if (!ownedBase_.empty()) ownedBase_.clear();
        path_.reset(base, tip);
        if (!userInfo_.empty()) userInfo_.clear();  // a kept coder mostly finds it empty
    }
    // A decoder that outlives the read that made it keeps its own copy of the path.
    void ownPath(CodingPath path) {
        // The copy has to be in place before the path is pointed at it.
        ownedBase_ = std::move(path);
        path_.reset(&ownedBase_, nullptr);
    }

    DecoderSession& session() { return *session_; }
    LazyCodingPath& path() { return path_; }
    std::uint32_t node() const { return node_; }

    ScalarValue read(std::uint32_t node, ScalarKind kind) {
        // The path is passed as a callable, so it is asked for only when the reader needs it for
        // an error.
        return readScalarFrom(FrameScalar{session_->index, session_->node(node)}, kind,
                              [this]() -> const CodingPath& { return codingPath(); });
    }

    const CodingPath& codingPath() const override { return path_.get(); }
    CodingUserInfo& userInfo() override { return userInfo_; }
    KeyedDecodingContainer container() override;
    UnkeyedDecodingContainer unkeyedContainer() override;
    SingleValueDecodingContainer singleValueContainer() override;
    // Answers for XPCFrameValue alone and returns null for any other form. The result points into
    // this decoder, is refilled by each call and goes stale when the decoder is set up for another
    // node.
    const void* formView(const std::type_info& form) const override {
        if (form != typeid(XPCFrameValue)) return nullptr;
        view_ = {&session_->index, node_, const_cast<FrameDecoder*>(this)};
        return &view_;
    }
    void readNested(std::uint32_t node, std::span<const CodingKey> keys, const DecodeFn& decode) override {
        // The keys linked on this decoder's path as nested reads link them, for the length of the read.
        constexpr std::size_t kMostKeys = 4;
        // The links sit in a fixed array on the stack, so the number of keys is checked before any
        // is linked.
        if (keys.size() > kMostKeys) throw std::length_error("XPCFrameDecoder: nested read too deep");
        CodingPathLink links[kMostKeys];
        const CodingPathLink* tip = path_.tip();
        // For the keys a and b, links[0] hangs on the current tip with a, links[1] hangs on
        // links[0] with b, and the new tip is links[1]: the path reads as this decoder's own, then
        // a, then b.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            links[i].parent = tip;
            links[i].key = &keys[i];
            tip = &links[i];
        }
        // The nested decoder borrows the links above, so it must not be used after this returns.
        decode(session_->newDecoder(node, path_.base(), tip));
    }

  private:
    DecoderSession* session_ = nullptr;
    std::uint32_t node_ = 0;
    mutable XPCFrameValue view_;
    LazyCodingPath path_;
    CodingPath ownedBase_;
    CodingUserInfo userInfo_;
};

// Declared ahead because the readers make nested containers through them, while their bodies need
// the finished reader types.
inline KeyedDecodingContainer keyedHandle(FrameDecoder& decoder, std::uint32_t node);
inline UnkeyedDecodingContainer unkeyedHandle(FrameDecoder& decoder, std::uint32_t node);

// Reads the entries of a dictionary node. A look-up tries the expected next entry, then the last
// one found, and only then searches, by scan or by hash table depending on the dictionary's size.
// Every path leads to a node number, which is then read in place or handed to the decoder.
class FrameKeyedReader final : public KeyedDecodingContainerImpl {
  public:
    void init(FrameDecoder& decoder, std::uint32_t node) {
        decoder_ = &decoder;
        node_ = node;
        // Kept at hand: every look-up reads them.
        const XPCFrameIndex& index = decoder.session().index;
        // Raw pointers into the index, valid only while it holds this frame.
        nodes_ = index.nodes().data();
        frame_ = reinterpret_cast<const char*>(index.indexed().bytes.data());
        end_ = nodes_[node].next;
        // In an empty dictionary this equals end_, which find checks before it touches the node.
        cursor_ = node + 1;
        last_ = kNoNode;
        // The table belongs to the dictionary read before, and findHashed builds a new one only
        // when it finds this empty.
        if (!table_.empty()) table_.clear();
    }

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }

    std::vector<CodingKey> allKeys() const override {
        std::vector<CodingKey> keys;
        const DecoderSession& s = decoder_->session();
        keys.reserve(s.node(node_).size);
        // Steps by `next`, because the contents of a nested entry lie between it and the following
        // one.
        for (std::uint32_t c = node_ + 1; c < s.node(node_).next; c = s.node(c).next)
            keys.push_back(XPCCodingKey(repairedUTF8(s.index.name(s.node(c)))));
        return keys;
    }

    bool contains(const CodingKey& key) const override { return find(key) != kNoNode; }

    // A missing key throws keyNotFound here, while containsValue answers false for a missing key
    // as well as for a null.
    bool decodeNil(const CodingKey& key) override {
        ScopedPathLink link(decoder_->path(), key);
        return decoder_->session().node(entry(key)).type == XPCType::null;
    }

    bool containsValue(const CodingKey& key) override {
        const std::uint32_t node = find(key);
        return node != kNoNode && decoder_->session().node(node).type != XPCType::null;
    }

    ScalarValue decodeScalar(const CodingKey& key, ScalarKind kind) override {
        // The key is linked before the look-up, so a missing entry and a wrong type both report a
        // path that ends with it.
        ScopedPathLink link(decoder_->path(), key);
        return decoder_->read(entry(key), kind);
    }

    // An entry of the kind asked for is read in place, without a step on the path (which only an
    // error reads); anything else goes the way of every scalar, with its errors.
    void decodeFixedScalar(const CodingKey& key, ScalarKind kind, void* out) override {
        const std::uint32_t node = find(key);
        if (node != kNoNode && readFixedInPlace(nodes_[node], kind, out)) [[likely]]
            return;
        otherFixedScalar(key, kind, out);
    }

    // Plain ASCII text is lent straight from the frame; anything else (other types
    // for the error, text to repair) goes the way of every scalar.
    void decodeText(const CodingKey& key, FunctionRef<void(std::string_view)> take) override {
        ScopedPathLink link(decoder_->path(), key);
        const std::uint32_t node = entry(key);
        const DecoderSession& s = decoder_->session();
        if (s.node(node).type == XPCType::string) {
            const std::string_view text = s.index.text(s.node(node));
            if (xpc_wire::isPlainASCII(text)) {
                take(text);
                return;
            }
        }
        // On this way the text belongs to a local value and is gone once `take` returns, so `take`
        // must copy what it wants to keep.
        const ScalarValue value = decoder_->read(node, ScalarKind::string);
        take(std::get<std::string>(value));
    }

    // Byte data is lent straight from the frame; anything else (the error) goes the usual way.
    void decodeData(const CodingKey& key, FunctionRef<void(std::span<const std::uint8_t>)> take) override {
        const std::uint32_t node = find(key);
        if (node != kNoNode && nodes_[node].type == XPCType::data) [[likely]] {
            // For data the node's offset and size delimit the payload within the frame.
            take({reinterpret_cast<const std::uint8_t*>(frame_) + nodes_[node].offset, nodes_[node].size});
            return;
        }
        otherData(key, take);
    }

    void decodeNested(const CodingKey& key, const DecodeFn& decode) override {
        ScopedPathLink link(decoder_->path(), key);
        const std::uint32_t node = entry(key);
        // The new decoder's path runs through `link`, which lives until this function returns.
        decode(decoder_->session().newDecoder(node, decoder_->path().base(), decoder_->path().tip()));
    }

    // Makes no new decoder: the returned container works on this reader's decoder, and the link
    // serves the errors raised while it is being made.
    KeyedDecodingContainer nestedContainer(const CodingKey& key) override {
        ScopedPathLink link(decoder_->path(), key);
        return keyedHandle(*decoder_, entry(key));
    }

    UnkeyedDecodingContainer nestedUnkeyedContainer(const CodingKey& key) override {
        ScopedPathLink link(decoder_->path(), key);
        return unkeyedHandle(*decoder_, entry(key));
    }

    std::shared_ptr<Decoder> superDecoder() override { return superDecoder(XPCCodingKey::superKey()); }
    std::shared_ptr<Decoder> superDecoder(const CodingKey& key) override {
        ScopedPathLink link(decoder_->path(), key);
        // The returned decoder outlives `link`, so it starts without a path and is given a copy,
        // taken while the key is still linked.
        FrameDecoder& super = decoder_->session().newDecoder(entry(key), nullptr, nullptr);
        super.ownPath(decoder_->codingPath());
        return pooled<Decoder>(super);
    }

  private:
    [[gnu::always_inline]] std::uint32_t entry(const CodingKey& key) const {
        const std::uint32_t node = find(key);
        if (node == kNoNode) [[unlikely]]
            keyNotFound(key);
        return node;
    }

    // Comes into play when the entry is missing, has another type, does not fit, or is of a kind
    // that readFixedInPlace leaves out. It repeats the look-up with the key on the path, so that
    // errors can name it.
    [[gnu::noinline]] void otherFixedScalar(const CodingKey& key, ScalarKind kind, void* out) {
        ScopedPathLink link(decoder_->path(), key);
        storeFixedScalar(decoder_->read(entry(key), kind), kind, out);
    }

    [[gnu::noinline]] void otherData(const CodingKey& key, FunctionRef<void(std::span<const std::uint8_t>)> take) {
        ScopedPathLink link(decoder_->path(), key);
        const ScalarValue value = decoder_->read(entry(key), ScalarKind::data);
        take(std::get<CodingData>(value).bytes());
    }

    [[noreturn, gnu::noinline, gnu::cold]] void keyNotFound(const CodingKey& key) const {
        throw DecodingError::keyNotFound(key, {decoder_->codingPath(), "Could not find key " + key.stringValue()});
    }

    // The entry named by `key`, or kNoNode. Records read their entries in the order they wrote
    // them: the entry after the one found last is tried first, then that one again.
    [[gnu::always_inline]] std::uint32_t find(const CodingKey& key) const {
        const std::string_view name = key.text();
        // With entries a, b, c read in order, each look-up matches here at once. Asking for b a
        // second time finds the cursor on c, fails, and matches last_ below. Asking for c straight
        // after a misses both and goes to search.
        if (cursor_ < end_ && namesKey(nameOf(nodes_[cursor_]), name)) {
            last_ = cursor_;
            cursor_ = nodes_[cursor_].next;
            return last_;
        }
        // decodeIfPresent asks for one entry twice in a row.
        if (last_ != kNoNode && namesKey(nameOf(nodes_[last_]), name)) return last_;
        return search(name);
    }

    std::string_view nameOf(const XPCFrameNode& n) const { return {frame_ + n.nameOffset, n.nameSize}; }

    // Stores the object `n` at `out` as `kind` when it is of the type that kind reads and fits it;
    // false, having stored nothing, otherwise (the usual read then fails as it should).
    [[gnu::always_inline]] bool readFixedInPlace(const XPCFrameNode& n, ScalarKind kind, void* out) const {
        // Formed for any node but read only after the type test in each case, since only then are
        // the payload bytes known to be of that kind.
        const auto* at = reinterpret_cast<const std::uint8_t*>(frame_) + n.offset;
        switch (kind) {
            case ScalarKind::int64:
                if (n.type != XPCType::int64) return false;
                *static_cast<std::int64_t*>(out) = static_cast<std::int64_t>(xpc_wire::getLittle<std::uint64_t>(at));
                return true;
            case ScalarKind::int32:
                // Signed kinds accept only int64 objects and unsigned kinds only uint64 ones: an
                // int32 asked of a uint64 object holding 5 returns false, although 5 would fit.
                return n.type == XPCType::int64 &&
                       narrowInPlace<std::int32_t>(static_cast<std::int64_t>(xpc_wire::getLittle<std::uint64_t>(at)), out);
            case ScalarKind::int16:
                return n.type == XPCType::int64 &&
                       narrowInPlace<std::int16_t>(static_cast<std::int64_t>(xpc_wire::getLittle<std::uint64_t>(at)), out);
            case ScalarKind::int8:
                return n.type == XPCType::int64 &&
                       narrowInPlace<std::int8_t>(static_cast<std::int64_t>(xpc_wire::getLittle<std::uint64_t>(at)), out);
            case ScalarKind::uint64:
                if (n.type != XPCType::uint64) return false;
                *static_cast<std::uint64_t*>(out) = xpc_wire::getLittle<std::uint64_t>(at);
                return true;
            case ScalarKind::uint32:
                return n.type == XPCType::uint64 && narrowInPlace<std::uint32_t>(xpc_wire::getLittle<std::uint64_t>(at), out);
            case ScalarKind::uint16:
                return n.type == XPCType::uint64 && narrowInPlace<std::uint16_t>(xpc_wire::getLittle<std::uint64_t>(at), out);
            case ScalarKind::uint8:
                return n.type == XPCType::uint64 && narrowInPlace<std::uint8_t>(xpc_wire::getLittle<std::uint64_t>(at), out);
            case ScalarKind::float64:
                if (n.type != XPCType::float64) return false;
                *static_cast<double*>(out) = xpc_wire::doubleFromBits(xpc_wire::getLittle<std::uint64_t>(at));
                return true;
            case ScalarKind::boolean:
                // A boolean's value sits in the node's size field, non-zero for true, so the frame
                // bytes are not read.
                if (n.type != XPCType::boolean) return false;
                *static_cast<bool*>(out) = n.size != 0;
                return true;
            case ScalarKind::uuid: {
                if (n.type != XPCType::uuid) return false;
                UUID::Bytes bytes;
                // Copied byte by byte, because a payload in the frame need not be aligned.
                std::memcpy(bytes.data(), at, bytes.size());
                *static_cast<UUID*>(out) = UUID(bytes);
                return true;
            }
            // Other kinds, such as string and data, have no fixed-size form and go through the
            // usual read.
            default:
                return false;
        }
    }

    template <class Narrow, class Wide>
    static bool narrowInPlace(Wide value, void* out) {
        // Compares in the wide type, before the cast could drop bits. As int8, -128 is stored
        // while 200 exceeds 127 and is refused; as uint8, 255 is stored and 256 refused. For
        // unsigned kinds the lower bound is 0 and excludes nothing.
        if (value < static_cast<Wide>(std::numeric_limits<Narrow>::min()) ||
            value > static_cast<Wide>(std::numeric_limits<Narrow>::max()))
            return false;
        *static_cast<Narrow*>(out) = static_cast<Narrow>(value);
        return true;
    }

    [[gnu::noinline]] std::uint32_t search(std::string_view name) const {
        const DecoderSession& s = decoder_->session();
        const XPCFrameNode& dictionary = s.node(node_);
        // The table is searched by whole names, so the key is cut at its first NUL beforehand;
        // namesKey does that while comparing. This way leaves cursor_ and last_ where they were.
        if (dictionary.size > kLinearLookup) return findHashed(xpc_wire::textBeforeNul(name));
        const std::uint32_t first = node_ + 1;
        const std::uint32_t end = dictionary.next;
        std::uint32_t c = cursor_;
        // Goes once round the entries, starting at the cursor. With a, b, c, d and the cursor on
        // d, a search for b tries d, wraps to a and finds b third. The wrap is tested first in
        // each round because the cursor may already stand at the end.
        for (std::uint32_t seen = 0; seen < dictionary.size; ++seen) {
            if (c >= end) c = first;
            const XPCFrameNode& n = s.node(c);
            if (namesKey(s.index.name(n), name)) {
                // Moves the cursor behind the match, so reading in order from here on hits the
                // quick test in find again.
                cursor_ = n.next;
                last_ = c;
                return c;
            }
            c = n.next;
        }
        return kNoNode;
    }

    // Builds the table on the first search that needs it and keeps it until init. It holds node
    // numbers, with open addressing and linear probing.
    std::uint32_t findHashed(std::string_view name) const {
        const DecoderSession& s = decoder_->session();
        const XPCFrameNode& dictionary = s.node(node_);
        if (table_.empty()) {
            // The size is the first power of two that is at least twice the entry count: 33
            // entries need 66 slots and get 128. A power of two lets a mask replace the division,
            // and the table is at most half full, so a probe always meets an empty slot and ends.
            std::size_t size = 1;
            while (size < 2 * static_cast<std::size_t>(dictionary.size)) size <<= 1;
            table_.assign(size, kNoNode);
            for (std::uint32_t c = node_ + 1; c < dictionary.next; c = s.node(c).next) {
                std::size_t slot = std::hash<std::string_view>{}(s.index.name(s.node(c))) & (size - 1);
                while (table_[slot] != kNoNode) slot = (slot + 1) & (size - 1);
                table_[slot] = c;
            }
        }
        const std::size_t mask = table_.size() - 1;
        // Must hash and step exactly as the build does. An empty slot proves the name absent,
        // since insertion would have used it.
        for (std::size_t slot = std::hash<std::string_view>{}(name) & mask; table_[slot] != kNoNode;
             slot = (slot + 1) & mask) {
            if (s.index.name(s.node(table_[slot])) == name) return table_[slot];
        }
        return kNoNode;
    }

    FrameDecoder* decoder_ = nullptr;
    const XPCFrameNode* nodes_ = nullptr;
    const char* frame_ = nullptr;
    std::uint32_t node_ = 0;
    std::uint32_t end_ = 0;  // the first object after the dictionary's entries
    // Mutable, along with the two below, because const look-ups such as contains move the cursor
    // and may build the table.
    mutable std::uint32_t cursor_ = 0;
    mutable std::uint32_t last_ = kNoNode;
    mutable std::vector<std::uint32_t> table_;
};

// Walks an array node from front to back. index_ and child_ name the same element and move
// together in advance, which runs only after a read has succeeded: an element whose read throws
// stays current and can be read again as something else.
class FrameUnkeyedReader final : public UnkeyedDecodingContainerImpl {
  public:
    void init(FrameDecoder& decoder, std::uint32_t node) {
        decoder_ = &decoder;
        count_ = decoder.session().node(node).size;
        index_ = 0;
        // Not an element when the array is empty; next tests index_ against count_ before handing
        // it out.
        child_ = node + 1;
    }

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }
    std::int64_t count() const override { return count_; }
    std::int64_t currentIndex() const override { return index_; }

    // Steps over the element only if it is null; otherwise the same element is there for the read
    // that follows. At the end it throws, like the other reads.
    bool decodeNil() override {
        if (decoder_->session().node(next()).type != XPCType::null) return false;
        advance();
        return true;
    }

    ScalarValue decodeScalar(ScalarKind kind) override {
        // Called before the index is linked, so the end-of-container error does not carry the
        // index of an element that does not exist.
        const std::uint32_t node = next();
        ScopedPathLink link(decoder_->path(), index_);
        ScalarValue value = decoder_->read(node, kind);
        advance();
        return value;
    }

    void decodeNested(const DecodeFn& decode) override {
        const std::uint32_t node = next();
        ScopedPathLink link(decoder_->path(), index_);
        decode(decoder_->session().newDecoder(node, decoder_->path().base(), decoder_->path().tip()));
        // Runs after `decode` has returned; had it run earlier, a value that throws would have
        // used up its element.
        advance();
    }

    KeyedDecodingContainer nestedContainer() override {
        const std::uint32_t node = next();
        ScopedPathLink link(decoder_->path(), index_);
        KeyedDecodingContainer container = keyedHandle(*decoder_, node);
        advance();
        return container;
    }

    UnkeyedDecodingContainer nestedUnkeyedContainer() override {
        const std::uint32_t node = next();
        ScopedPathLink link(decoder_->path(), index_);
        UnkeyedDecodingContainer container = unkeyedHandle(*decoder_, node);
        advance();
        return container;
    }

    std::shared_ptr<Decoder> superDecoder() override {
        const std::uint32_t node = next();
        ScopedPathLink link(decoder_->path(), index_);
        FrameDecoder& super = decoder_->session().newDecoder(node, nullptr, nullptr);
        // Copied while the index is linked and before advance, so the path names this element and
        // not the next one.
        super.ownPath(decoder_->codingPath());
        advance();
        return pooled<Decoder>(super);
    }

  private:
    // The element at currentIndex; dataCorrupted at the end (path without an index).
    std::uint32_t next() const {
        if (index_ >= count_)
            throw DecodingError::dataCorrupted({decoder_->codingPath(), "Reached end of unkeyed container."});
        return child_;
    }
    void advance() {
        // Skips the element's whole subtree. If element 0 is a dictionary at node 1 with two
        // scalars at nodes 2 and 3, its `next` is 4, and element 1 is node 4.
        child_ = decoder_->session().node(child_).next;
        ++index_;
    }

    FrameDecoder* decoder_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t index_ = 0;
    std::uint32_t child_ = 0;
};

// Reads the decoder's own node, with no cursor to move, so the same value can be tried as nil and
// then as one type after another.
class FrameSingleValueReader final : public SingleValueDecodingContainerImpl {
  public:
    void init(FrameDecoder& decoder) { decoder_ = &decoder; }

    const CodingPath& codingPath() const override { return decoder_->codingPath(); }
    bool decodeNil() override { return decoder_->session().node(decoder_->node()).type == XPCType::null; }
    ScalarValue decodeScalar(ScalarKind kind) override { return decoder_->read(decoder_->node(), kind); }
    void decodeNested(const DecodeFn& decode) override {
        // A second decoder for the same node and the same path: a single value adds no key.
        decode(decoder_->session().newDecoder(decoder_->node(), decoder_->path().base(), decoder_->path().tip()));
    }

  private:
    FrameDecoder* decoder_ = nullptr;
};

// Failures are thrown out of line, so that the handles inline where containers are asked for.
[[noreturn, gnu::noinline, gnu::cold]] void notAFrameContainer(FrameDecoder& decoder, const char* text) {
    throw DecodingError::dataCorrupted({decoder.codingPath(), text});
}

inline KeyedDecodingContainer keyedHandle(FrameDecoder& decoder, std::uint32_t node) {
    // The type is tested before a reader is taken, as the reader treats the following nodes as
    // named entries.
    if (decoder.session().node(node).type != XPCType::dictionary) [[unlikely]]
        notAFrameContainer(decoder, "Did not find xpc dictionary in keyed container");
    FrameKeyedReader& c = decoder.session().keyed.take();
    c.init(decoder, node);
    return KeyedDecodingContainer(pooled<KeyedDecodingContainerImpl>(c));
}

inline UnkeyedDecodingContainer unkeyedHandle(FrameDecoder& decoder, std::uint32_t node) {
    if (decoder.session().node(node).type != XPCType::array) [[unlikely]]
        notAFrameContainer(decoder, "Did not find xpc array in unkeyed container.");
    FrameUnkeyedReader& c = decoder.session().unkeyed.take();
    c.init(decoder, node);
    return UnkeyedDecodingContainer(pooled<UnkeyedDecodingContainerImpl>(c));
}

// Can be asked for repeatedly and mixed with the other requests: each call takes another reader
// with a position of its own, starting at the first entry.
KeyedDecodingContainer FrameDecoder::container() {
    return keyedHandle(*this, node_);
}

UnkeyedDecodingContainer FrameDecoder::unkeyedContainer() {
    return unkeyedHandle(*this, node_);
}

SingleValueDecodingContainer FrameDecoder::singleValueContainer() {
    FrameSingleValueReader& c = session_->single.take();
    c.init(*this);
    return SingleValueDecodingContainer(pooled<SingleValueDecodingContainerImpl>(c));
}

}  // namespace

// Defined down here because it needs the complete FrameDecoder.
inline FrameDecoder& XPCFrameDecoder::Session::newDecoder(std::uint32_t node, const CodingPath* base,
                                                          const CodingPathLink* tip) {
    FrameDecoder& decoder = decoders.take();
    decoder.init(*this, node, base, tip);
    return decoder;
}

XPCFrameDecoder::XPCFrameDecoder(XPCWireLimits limits) : session_(std::make_unique<DecoderSession>()) {
    session_->limits = limits;
}

// Defaulted where Session is complete, which deleting it through the unique_ptr requires.
XPCFrameDecoder::~XPCFrameDecoder() = default;

void XPCFrameDecoder::decodeWith(std::span<const std::uint8_t> frame, const DecodeFn& decode,
                                 std::span<const FileDescriptor> descriptors) {
    // The session holds a single frame. Indexing a second one here would replace the nodes and
    // reset the pools that the outer read is still using, so an inner call gets a decoder of its
    // own with the same limits.
    if (busy_) {
        // A value's decoding constructor decoding another frame with this same decoder.
        XPCFrameDecoder other(session_->limits);
        other.decodeWith(frame, decode, descriptors);
        return;
    }
    // Set before the index is touched and held until the value has been read, so any call made
    // from inside `decode` sees it.
    BusyScope busy(busy_);
    session_->index.build(frame, descriptors, session_->limits);
    readValue(decode);
}

// Takes a frame that is indexed already, so there is no indexing pass, and the session's limits
// are not applied here.
void XPCFrameDecoder::decodeWith(const XPCIndexedFrame& frame, const DecodeFn& decode) {
    if (busy_) {
        XPCFrameDecoder other(session_->limits);
        other.decodeWith(frame, decode);
        return;
    }
    BusyScope busy(busy_);
    session_->index.adopt(frame);
    readValue(decode);
}

// Expects the index to hold the new frame. Node 0 is the message itself, read at the empty root
// path with no links.
void XPCFrameDecoder::readValue(const DecodeFn& decode) {
    DecoderSession& session = *session_;
    session.reset();
    decode(session.newDecoder(0, &session.root, nullptr));
}

void XPCFrameDecoder::setLimits(const XPCWireLimits& limits) {
    // Takes effect with the next frame that is indexed; one already being read is past that step.
    session_->limits = limits;
}

}  // namespace kestovar
