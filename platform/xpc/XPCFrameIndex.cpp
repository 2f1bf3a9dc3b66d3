#include "platform/xpc/XPCFrameIndex.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/xpc/XPCWireTags.h"

namespace kestovar {

using namespace xpc_wire;

namespace {

// Entries of a dictionary up to this count are checked for repeated names one by one; larger
// dictionaries through a set.
constexpr std::size_t kLinearNameCheck = 16;
// Node lists longer than this are freed before the next frame.
constexpr std::size_t kKeptNodes = 1 << 16;
// Room made for the objects of a frame before it is read (fewer when the frame cannot hold them).
constexpr std::size_t kFirstNodes = 256;

}  // namespace

class XPCFrameIndex::Builder {
  public:
    // Lists the objects of `bytes` in `nodes`, which is empty.
    void run(std::span<const std::uint8_t> bytes, NodeList& nodes, std::span<const FileDescriptor> descriptors,
             const XPCWireLimits& limits) {
        bytes_ = bytes;
        nodes_ = &nodes;
        listed_ = 0;
        descriptors_ = descriptors;
        limits_ = &limits;
        maxDepth_ = std::min(limits.maxDepth, kDepthCeiling);
        pos_ = 0;
        objects_ = 0;

        if (bytes_.size() > limits.maxBytes)
            throw XPCWireError(fmt::format("frame larger than {} bytes", limits.maxBytes));
        if (descriptors.size() > limits.maxDescriptors)
            throw XPCWireError(fmt::format("more than {} descriptors", limits.maxDescriptors));
        if (bytes_.size() < kHeaderSize || bytes_[0] != kMagic0 || bytes_[1] != kMagic1)
            throw XPCWireError("not an XPC frame");
        if (bytes_[2] != kVersion) throw XPCWireError(fmt::format("unknown frame version {}", bytes_[2]));
        pos_ = kHeaderSize;
        // Each object takes a byte at least: room for a small frame's objects at once.
        nodes.reserve(std::min<std::size_t>(bytes_.size() - kHeaderSize, kFirstNodes));
        read(1, 0, 0);
        if (pos_ != bytes_.size())
            throw XPCWireError(fmt::format("{} bytes after the object", bytes_.size() - pos_));
    }

  private:
    // Objects of this frame listed so far; `at` counts from the frame's first.
    std::size_t listed() const { return listed_; }
    XPCFrameNode& listedNode(std::size_t at) { return (*nodes_)[at]; }
    const XPCFrameNode& listedNode(std::size_t at) const { return (*nodes_)[at]; }

    // Reads one object at depth `depth`; a dictionary entry passes its name. Inlined into the
    // loops over a container's objects, so that a scalar costs no call: containers recurse.
    [[gnu::always_inline]] void read(std::size_t depth, std::uint32_t nameOffset, std::uint32_t nameSize) {
        if (depth > maxDepth_) [[unlikely]]
            fail(fmt::format("nesting deeper than {} levels", maxDepth_));
        countObjects(1);
        const std::uint8_t t = byte();
        const std::size_t at = listed_++;
        XPCFrameNode& added = nodes_->add();
        added.offset = static_cast<std::uint32_t>(pos_);
        added.nameOffset = nameOffset;
        added.nameSize = nameSize;
        XPCType type;
        std::size_t size = 0;
        switch (t) {
            case tagNull:
                type = XPCType::null;
                break;
            case tagFalse:
                type = XPCType::boolean;
                break;
            case tagTrue:
                type = XPCType::boolean;
                size = 1;
                break;
            case tagInt64:
                skip(8);
                type = XPCType::int64;
                break;
            case tagUInt64:
                skip(8);
                type = XPCType::uint64;
                break;
            case tagDouble:
                skip(8);
                type = XPCType::float64;
                break;
            case tagString:
                size = text("string");
                added.offset = static_cast<std::uint32_t>(pos_ - size);
                type = XPCType::string;
                break;
            case tagData:
                size = blob();
                added.offset = static_cast<std::uint32_t>(pos_ - size);
                type = XPCType::data;
                break;
            case tagArray:
                return readArray(at, depth);
            case tagDictionary:
                return readDictionary(at, depth);
            case tagUUID:
                skip(16);
                type = XPCType::uuid;
                break;
            case tagDate:
                skip(8);
                type = XPCType::date;
                break;
            case tagEndpoint: {
                size = u32();
                if (size >= descriptors_.size())
                    throw XPCWireError(
                        fmt::format("endpoint names descriptor {} of {}", size, descriptors_.size()));
                if (!descriptors_[size].valid()) throw XPCWireError("endpoint names an invalid descriptor");
                type = XPCType::endpoint;
                break;
            }
            default:
                throw XPCWireError(fmt::format("unknown object tag {} at offset {}", t, pos_ - 1));
        }
        // No node was added after this one: `added` still refers to it.
        added.type = type;
        added.size = static_cast<std::uint32_t>(size);
        added.next = static_cast<std::uint32_t>(at + 1);
    }

    [[gnu::noinline]] void readArray(std::size_t at, std::size_t depth) {
        const std::size_t size = elementCount(1);
        setShape(at, XPCType::array, size);
        for (std::size_t i = 0; i < size; ++i) read(depth + 1, 0, 0);
        listedNode(at).next = static_cast<std::uint32_t>(listed());
    }

    [[gnu::noinline]] void readDictionary(std::size_t at, std::size_t depth) {
        // Each entry takes at least a name length and a tag.
        const std::size_t size = elementCount(5);
        setShape(at, XPCType::dictionary, size);
        std::uint64_t nameBits = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t length = static_cast<std::uint32_t>(blob());
            const std::uint32_t name = static_cast<std::uint32_t>(pos_ - length);
            const unsigned hash = checkedNameHash(name, length);
            checkNewName(name, length, hash, at, i, depth, nameBits);
            read(depth + 1, name, length);
        }
        listedNode(at).next = static_cast<std::uint32_t>(listed());
    }

    void setShape(std::size_t at, XPCType type, std::size_t size) {
        listedNode(at).type = type;
        listedNode(at).size = static_cast<std::uint32_t>(size);
    }

    std::string_view nameAt(std::uint32_t offset, std::uint32_t size) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + offset, size};
    }

    // Refuses an entry name that holds a NUL, and gives six bits of its hash (nameHash) from the
    // same loads: a name of up to 16 bytes (nearly all) is read as its first and last words.
    [[gnu::always_inline]] unsigned checkedNameHash(std::uint32_t offset, std::uint32_t size) const {
        if (size <= 16 && offset + 8 <= bytes_.size()) [[likely]] {
            const std::uint64_t head = loadWord(bytes_.data() + offset);
            std::uint64_t w;
            bool nul;
            if (size <= 8) {
                const std::uint64_t mask = lowBytesMask(size);
                nul = hasZeroByte(head | ~mask);
                w = head & mask;
            } else {
                nul = hasZeroByte(head) || hasZeroByte(loadWord(bytes_.data() + offset + size - 8));
                w = head;
            }
            if (nul) [[unlikely]]
                fail("entry name holds a NUL character");
            return mixedNameBits(w ^ size);
        }
        if (holdsNul(offset, size)) [[unlikely]]
            fail("entry name holds a NUL character");
        return nameHash(offset, size);
    }

    // Refuses a name given earlier in the dictionary at node `dictionary`, of which `seen` entries
    // (complete subtrees) are indexed; `nameBits` holds a bit per name hash seen in it so far, `hash`
    // is this name's.
    void checkNewName(std::uint32_t offset, std::uint32_t size, unsigned hash, std::size_t dictionary,
                      std::size_t seen, std::size_t depth, std::uint64_t& nameBits) {
        const char* name = reinterpret_cast<const char*>(bytes_.data()) + offset;
        if (seen < kLinearNameCheck) {
            const std::uint64_t bit = std::uint64_t{1} << hash;
            if (nameBits & bit) {
                for (std::size_t c = dictionary + 1; c < listed(); c = listedNode(c).next) {
                    const XPCFrameNode& entry = listedNode(c);
                    if (entry.nameSize == size && sameBytes(bytes_.data() + entry.nameOffset, name, size))
                        repeated(nameAt(offset, size));
                }
            }
            nameBits |= bit;
            return;
        }
        checkNewNameInSet(offset, size, dictionary, seen, depth);
    }

    // The same for an entry past the first kLinearNameCheck: names are looked up in a set.
    [[gnu::noinline]] void checkNewNameInSet(std::uint32_t offset, std::uint32_t size, std::size_t dictionary,
                                             std::size_t seen, std::size_t depth) {
        if (sets_.size() < depth) sets_.resize(depth);
        auto& set = sets_[depth - 1];
        if (!set) set = std::make_unique<std::unordered_set<std::string_view>>();
        if (seen == kLinearNameCheck) {
            set->clear();
            for (std::size_t c = dictionary + 1; c < listed(); c = listedNode(c).next)
                set->insert(nameAt(listedNode(c).nameOffset, listedNode(c).nameSize));
        }
        if (!set->insert(nameAt(offset, size)).second) repeated(nameAt(offset, size));
    }

    // Six bits of a name's hash: its length and first eight bytes mixed.
    unsigned nameHash(std::uint32_t offset, std::uint32_t size) const {
        std::uint64_t w = size;
        if (offset + 8 <= bytes_.size()) {
            w ^= loadWord(bytes_.data() + offset) & lowBytesMask(size);
        } else {
            std::uint8_t head[8] = {};
            std::memcpy(head, bytes_.data() + offset, std::min<std::size_t>(size, 8));
            w ^= loadWord(head);
        }
        return mixedNameBits(w);
    }
    static unsigned mixedNameBits(std::uint64_t w) { return static_cast<unsigned>((w * 0x9E3779B97F4A7C15u) >> 58); }

    // Bits of the first `n` bytes of a word read from memory (all of them from 8 on).
    static std::uint64_t lowBytesMask(std::size_t n) {
        if (n >= 8) return ~std::uint64_t{0};
        if constexpr (std::endian::native == std::endian::little) {
            return (std::uint64_t{1} << (8 * n)) - 1;
        } else {
            return ~(~std::uint64_t{0} >> (8 * n));
        }
    }

    // Whether the `n` bytes at `at` hold a NUL. Up to eight are checked in one word when the frame
    // has eight bytes from there.
    [[gnu::always_inline]] bool holdsNul(std::size_t at, std::size_t n) const {
        if (n <= 8 && at + 8 <= bytes_.size()) return hasZeroByte(loadWord(bytes_.data() + at) | ~lowBytesMask(n));
        return findNul(reinterpret_cast<const char*>(bytes_.data()) + at, n) != nullptr;
    }

    [[noreturn, gnu::noinline, gnu::cold]] static void repeated(std::string_view name) {
        throw XPCWireError(fmt::format("entry name \"{}\" given twice", name));
    }

    // Failures are thrown out of line, keeping the readers small enough to inline.
    [[noreturn, gnu::noinline, gnu::cold]] static void fail(std::string text) { throw XPCWireError(std::move(text)); }

    // A count that the rest of the frame can hold (each element taking at least
    // `minElementBytes`) and that keeps within the object cap: nothing is reserved on trust.
    std::size_t elementCount(std::size_t minElementBytes) {
        std::size_t count = u32();
        if (count > (bytes_.size() - pos_) / minElementBytes) [[unlikely]]
            fail(fmt::format("count {} exceeds the frame", count));
        if (count > limits_->maxObjects - objects_) [[unlikely]]
            fail(fmt::format("more than {} objects", limits_->maxObjects));
        return count;
    }

    void countObjects(std::size_t n) {
        objects_ += n;
        if (objects_ > limits_->maxObjects) [[unlikely]]
            fail(fmt::format("more than {} objects", limits_->maxObjects));
    }

    // Skips a length-prefixed text that must hold no NUL; returns its length.
    [[gnu::always_inline]] std::size_t text(const char* what) {
        std::size_t size = blob();
        if (holdsNul(pos_ - size, size)) [[unlikely]]
            fail(fmt::format("{} holds a NUL character", what));
        return size;
    }

    [[gnu::always_inline]] std::size_t blob() {
        std::size_t size = u32();
        skip(size);
        return size;
    }

    [[gnu::always_inline]] void need(std::size_t n) {
        if (n > bytes_.size() - pos_) [[unlikely]]
            fail(fmt::format("frame ends early at offset {}", pos_));
    }
    [[gnu::always_inline]] void skip(std::size_t n) {
        need(n);
        pos_ += n;
    }
    [[gnu::always_inline]] std::uint8_t byte() {
        need(1);
        return bytes_[pos_++];
    }
    [[gnu::always_inline]] std::size_t u32() {
        need(4);
        std::uint32_t v = getLittle<std::uint32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    NodeList* nodes_ = nullptr;
    std::size_t listed_ = 0;  // how many objects are listed
    std::span<const FileDescriptor> descriptors_;
    const XPCWireLimits* limits_ = nullptr;
    std::size_t maxDepth_ = 0;
    std::size_t pos_ = 0;
    std::size_t objects_ = 0;
    std::vector<std::unique_ptr<std::unordered_set<std::string_view>>> sets_;
};

// The shapes of recent frames: for each object in frame order its tag, name and count, where its
// subtree ends, and whether a dictionary holds it (then it has a name, which may be empty).
struct XPCFrameIndex::Shapes {
    // Frames kept as shapes: small ones (the messages that come one after another).
    static constexpr std::size_t kMostBytes = 4096;
    static constexpr std::size_t kMostObjects = 64;
    static constexpr std::size_t kKept = 4;

    // An object: the bytes up to its value that every frame of the shape has (an entry's name
    // length and name, the tag, a container's count), then what is read of its value.
    enum class Value : std::uint8_t { none, fixed, text, data, boolean };
    struct Object {
        std::uint32_t fixedAt;  // in `fixed`
        std::uint8_t fixedSize;
        Value value;
        std::uint8_t valueSize;  // of a fixed value
        std::uint8_t countSize;  // 4 for a container: its value starts at its count
        XPCType type;
        std::uint32_t count;  // a container's
        std::uint32_t next;
        std::uint32_t nameSize;  // an entry's (its name follows its 4-byte length)
        bool named;
    };
    struct Shape {
        std::vector<Object> objects;
        std::string fixed;
        std::size_t depth = 0;  // of the deepest object, the root's being 1
        std::size_t lastSize = 0;  // of the frame it fitted last
    };
    std::vector<Shape> kept;  // the most recently used first

    // Lists the objects of `bytes` by the shape that fits it and returns true; false, with `nodes`
    // holding anything, when none fits.
    bool match(std::span<const std::uint8_t> bytes, NodeList& nodes, const XPCWireLimits& limits) {
        const std::size_t n = bytes.size();
        if (n > limits.maxBytes || n <= kHeaderSize || bytes[0] != kMagic0 || bytes[1] != kMagic1 ||
            bytes[2] != kVersion)
            return false;
        // Frames of one shape often have one size too (those without text): such a shape is tried
        // first, then the others.
        for (int sameSize = 1; sameSize >= 0; --sameSize) {
            for (std::size_t i = 0; i < kept.size(); ++i) {
                Shape& shape = kept[i];
                if ((shape.lastSize == n) != (sameSize == 1)) continue;
                if (shape.objects.size() > limits.maxObjects || shape.depth > std::min(limits.maxDepth, kDepthCeiling))
                    continue;
                if (fits(shape, bytes, nodes)) {
                    shape.lastSize = n;
                    if (i != 0) std::swap(kept[i], kept[i - 1]);  // the one used most moves up
                    return true;
                }
            }
        }
        return false;
    }

    // Whether `bytes` holds the objects of `shape` (its names and counts, text without a NUL, no
    // byte more), listing them in `nodes`.
    static bool fits(const Shape& shape, std::span<const std::uint8_t> bytes, NodeList& nodes) {
        const std::uint8_t* const base = bytes.data();
        const std::size_t n = bytes.size();
        const char* const fixed = shape.fixed.data();
        nodes.clear();
        nodes.reserve(shape.objects.size());
        XPCFrameNode* out = nodes.data();
        std::size_t pos = kHeaderSize;
        for (const Object& object : shape.objects) {
            if (n - pos < object.fixedSize || !sameBytes(base + pos, fixed + object.fixedAt, object.fixedSize))
                return false;
            const std::uint32_t nameOffset = object.named ? static_cast<std::uint32_t>(pos + 4) : 0;
            pos += object.fixedSize;
            std::uint32_t offset = static_cast<std::uint32_t>(pos - object.countSize);
            std::uint32_t size = object.count;
            switch (object.value) {
                case Value::none:
                    break;
                case Value::fixed:
                    if (n - pos < object.valueSize) return false;
                    pos += object.valueSize;
                    break;
                case Value::boolean:
                    // The tag is the value.
                    if (pos >= n || (base[pos] != tagFalse && base[pos] != tagTrue)) return false;
                    size = base[pos] == tagTrue;
                    offset = static_cast<std::uint32_t>(++pos);
                    break;
                case Value::text:
                case Value::data:
                    if (n - pos < 4) return false;
                    size = getLittle<std::uint32_t>(base + pos);
                    pos += 4;
                    if (size > n - pos) return false;
                    if (object.value == Value::text && findNul(reinterpret_cast<const char*>(base + pos), size))
                        return false;
                    offset = static_cast<std::uint32_t>(pos);
                    pos += size;
                    break;
            }
            // Made whole, then stored: field by field, each store of the type byte would make the
            // compiler load everything again.
            *out++ = XPCFrameNode{object.type, offset, size, object.next, nameOffset,
                                  object.named ? object.nameSize : 0};
        }
        nodes.setSize(shape.objects.size());
        return pos == n;
    }

    // Keeps the shape of a frame checked in full, whose objects are `nodes`.
    void learn(std::span<const std::uint8_t> bytes, const NodeList& nodes) {
        if (bytes.size() > kMostBytes || nodes.size() > kMostObjects) return;
        Shape shape;
        if (kept.size() == kKept) {
            shape = std::move(kept.back());  // its memory serves again
            kept.pop_back();
        }
        shape.objects.clear();
        shape.fixed.clear();
        shape.depth = 0;
        shape.lastSize = bytes.size();
        const char* frame = reinterpret_cast<const char*>(bytes.data());
        // The containers enclosing the object at hand.
        std::uint32_t open[kMostObjects];
        std::size_t depth = 0;
        for (std::uint32_t i = 0; i < nodes.size(); ++i) {
            while (depth > 0 && nodes[open[depth - 1]].next <= i) --depth;
            const XPCFrameNode& node = nodes[i];
            // A name beyond what an object's fixed bytes hold: not kept.
            if (node.nameSize > 200) return;
            shape.depth = std::max(shape.depth, depth + 1);
            Object object{};
            object.type = node.type;
            object.next = node.next;
            object.named = depth > 0 && nodes[open[depth - 1]].type == XPCType::dictionary;
            object.nameSize = object.named ? node.nameSize : 0;
            object.fixedAt = static_cast<std::uint32_t>(shape.fixed.size());
            // An entry's name length and name lie just before its tag.
            if (object.named) shape.fixed.append(frame + node.nameOffset - 4, 4 + node.nameSize);
            std::uint8_t tag = 0;
            switch (node.type) {
                case XPCType::null: tag = tagNull; break;
                case XPCType::boolean: object.value = Value::boolean; break;
                case XPCType::int64: tag = tagInt64; object.value = Value::fixed; object.valueSize = 8; break;
                case XPCType::uint64: tag = tagUInt64; object.value = Value::fixed; object.valueSize = 8; break;
                case XPCType::float64: tag = tagDouble; object.value = Value::fixed; object.valueSize = 8; break;
                case XPCType::date: tag = tagDate; object.value = Value::fixed; object.valueSize = 8; break;
                case XPCType::uuid: tag = tagUUID; object.value = Value::fixed; object.valueSize = 16; break;
                case XPCType::string: tag = tagString; object.value = Value::text; break;
                case XPCType::data: tag = tagData; object.value = Value::data; break;
                case XPCType::array: tag = tagArray; break;
                case XPCType::dictionary: tag = tagDictionary; break;
                default: return;  // endpoints travel with descriptors: not kept
            }
            if (object.value != Value::boolean) shape.fixed.push_back(static_cast<char>(tag));
            if (node.type == XPCType::array || node.type == XPCType::dictionary) {
                object.count = node.size;
                char count[4];
                putLittle(reinterpret_cast<std::uint8_t*>(count), node.size);
                shape.fixed.append(count, 4);
                object.countSize = 4;
                open[depth++] = i;
            }
            object.fixedSize = static_cast<std::uint8_t>(shape.fixed.size() - object.fixedAt);
            shape.objects.push_back(object);
        }
        kept.insert(kept.begin(), std::move(shape));
    }
};

XPCFrameIndex::XPCFrameIndex() : builder_(std::make_unique<Builder>()) {}
XPCFrameIndex::~XPCFrameIndex() = default;

void XPCFrameIndex::NodeList::grow(std::size_t n) {
    std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
    while (capacity < n) capacity *= 2;
    auto grown = std::make_unique_for_overwrite<XPCFrameNode[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(XPCFrameNode));
    data_ = std::move(grown);
    capacity_ = capacity;
}

void XPCFrameIndex::index(std::span<const std::uint8_t> bytes, NodeList& nodes,
                          std::span<const FileDescriptor> descriptors, const XPCWireLimits& limits) {
    if (descriptors.empty() && shapes_ && shapes_->match(bytes, nodes, limits)) return;
    nodes.clear();
    builder_->run(bytes, nodes, descriptors, limits);
    if (!descriptors.empty()) return;
    // Shapes are kept by an index that serves frame after frame: one made for a single frame
    // (decodeXPCFrame's) spends nothing on them.
    if (!shapes_) {
        if (!indexedBefore_) {
            indexedBefore_ = true;
            return;
        }
        shapes_ = std::make_unique<Shapes>();
    }
    shapes_->learn(bytes, nodes);
}

void XPCFrameIndex::build(std::span<const std::uint8_t> bytes, std::span<const FileDescriptor> descriptors,
                          const XPCWireLimits& limits) {
    bytes_ = bytes;
    view_ = {};
    // The list that one huge frame made grow is given back.
    if (nodes_.capacity() > kKeptNodes) nodes_.release();
    try {
        index(bytes, nodes_, descriptors, limits);
    } catch (...) {
        nodes_.clear();
        throw;
    }
    view_ = {nodes_.data(), nodes_.size()};
}

void XPCFrameIndex::buildStepByStep(std::span<const std::uint8_t> bytes, std::span<const FileDescriptor> descriptors,
                                    const XPCWireLimits& limits) {
    bytes_ = bytes;
    view_ = {};
    if (nodes_.capacity() > kKeptNodes) nodes_.release();
    nodes_.clear();
    try {
        builder_->run(bytes, nodes_, descriptors, limits);
    } catch (...) {
        nodes_.clear();
        throw;
    }
    view_ = {nodes_.data(), nodes_.size()};
}

std::span<const XPCFrameNode> XPCFrameIndex::append(std::vector<XPCFrameNode>& out, std::span<const std::uint8_t> bytes,
                                                    std::span<const FileDescriptor> descriptors,
                                                    const XPCWireLimits& limits) {
    // The list that one huge frame made grow is given back at once: the objects live in `out`.
    struct GivenBackWhenHuge {
        NodeList& list;
        ~GivenBackWhenHuge() {
            if (list.capacity() > kKeptNodes) list.release();
        }
    } givenBack{appended_};
    index(bytes, appended_, descriptors, limits);
    const std::size_t base = out.size();
    out.insert(out.end(), appended_.data(), appended_.data() + appended_.size());
    return std::span<const XPCFrameNode>(out).subspan(base);
}

std::int64_t XPCFrameIndex::int64Value(const XPCFrameNode& n) const {
    return static_cast<std::int64_t>(getLittle<std::uint64_t>(bytes_.data() + n.offset));
}

std::uint64_t XPCFrameIndex::uint64Value(const XPCFrameNode& n) const {
    return getLittle<std::uint64_t>(bytes_.data() + n.offset);
}

double XPCFrameIndex::doubleValue(const XPCFrameNode& n) const {
    return doubleFromBits(getLittle<std::uint64_t>(bytes_.data() + n.offset));
}

UUID XPCFrameIndex::uuidValue(const XPCFrameNode& n) const {
    UUID::Bytes b;
    std::memcpy(b.data(), bytes_.data() + n.offset, b.size());
    return UUID(b);
}

}  // namespace kestovar
