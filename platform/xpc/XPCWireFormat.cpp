/*
 * Turns an object tree into a flat byte frame with a list of descriptors, and back. Writing is one
 * recursive pass that emits a tag and then the contents of each object, checking the limits as it
 * goes. Reading takes two steps: an XPCFrameIndex is built over the bytes, then the objects are
 * made from its nodes, and between the two a caller can estimate the memory the tree will take.
 * Endpoints travel as positions in the descriptor list, so the list must keep its order and stay
 * with its bytes.
 */
#include "platform/xpc/XPCWireFormat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireTags.h"

namespace kestovar {

namespace {

using namespace xpc_wire;

// A caller can lower the depth but not raise it past kDepthCeiling. write uses one call per level,
// so this also bounds its use of the stack.
std::size_t effectiveDepth(const XPCWireLimits& limits) {
    return std::min(limits.maxDepth, kDepthCeiling);
}
// Good for one frame: finish moves the frame out, and the object count and descriptor map are not
// reset. It keeps a reference to the limits, which must outlive it.
class Writer {
  public:
    explicit Writer(const XPCWireLimits& limits) : limits_(limits), maxDepth_(effectiveDepth(limits)) {}

    XPCFrame finish(const XPCObject& root) {
        frame_.bytes = {kMagic0, kMagic1, kVersion};
        write(root, 1);
        return std::move(frame_);
    }

  private:
    // Children follow their parent directly, with no end marker; the count written first tells how
    // many there are. An array of two booleans takes one tag byte, four count bytes and two tags,
    // so 10 bytes with the three of the header.
    void write(const XPCObject& object, std::size_t depth) {
        if (depth > maxDepth_) throw XPCWireError(fmt::format("nesting deeper than {} levels", maxDepth_));
        // Counts visits, not distinct nodes: an object placed twice is written and counted twice.
        // Exactly maxObjects is still allowed.
        if (++objects_ > limits_.maxObjects)
            throw XPCWireError(fmt::format("more than {} objects", limits_.maxObjects));
        switch (object.type()) {
            case XPCType::null:
                tag(tagNull);
                break;
            case XPCType::boolean:
                tag(object.boolValue() ? tagTrue : tagFalse);
                break;
            case XPCType::int64:
                tag(tagInt64);
                u64(static_cast<std::uint64_t>(object.int64Value()));
                break;
            case XPCType::uint64:
                tag(tagUInt64);
                u64(object.uint64Value());
                break;
            case XPCType::float64:
                tag(tagDouble);
                f64(object.doubleValue());
                break;
            case XPCType::string:
                tag(tagString);
                blob(object.stringValue());
                break;
            case XPCType::data: {
                tag(tagData);
                const auto& bytes = object.dataValue();
                blob(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                break;
            }
            case XPCType::array:
                tag(tagArray);
                u32(object.count());
                for (const auto& e : object.elements()) write(e, depth + 1);
                break;
            case XPCType::dictionary:
                tag(tagDictionary);
                u32(object.count());
                for (const auto& [name, e] : object.entries()) {
                    blob(name);
                    write(e, depth + 1);
                }
                break;
            case XPCType::uuid: {
                tag(tagUUID);
                const UUID id = object.uuidValue();
                append(id.bytes().data(), id.bytes().size());
                break;
            }
            case XPCType::date:
                tag(tagDate);
                f64(object.dateValue().timeIntervalSinceReferenceDate());
                break;
            case XPCType::endpoint:
                tag(tagEndpoint);
                u32(descriptorIndex(object.endpointDescriptor()));
                break;
        }
    }

    std::size_t descriptorIndex(int fd) {
        if (fd < 0) throw XPCWireError("endpoint without a descriptor");
        // One index per descriptor: an endpoint placed twice travels once.
        auto [it, added] = descriptorIndex_.emplace(fd, frame_.descriptors.size());
        // emplace offers the current list size as the index, which is right only because the
        // descriptor is pushed straight after. Descriptors 7, 9, 7 get 0, 1, 0 and the list holds
        // 7, 9.
        if (added) {
            if (frame_.descriptors.size() >= limits_.maxDescriptors)
                throw XPCWireError(fmt::format("more than {} endpoints", limits_.maxDescriptors));
            frame_.descriptors.push_back(fd);
        }
        return it->second;
    }

    void tag(Tag t) { append(&t, 1); }
    void u32(std::size_t v) {
        // Checked before the cast, which would otherwise drop the high bits and write a wrong
        // length.
        if (v > UINT32_MAX) throw XPCWireError("length beyond 32 bits");
        little(static_cast<std::uint32_t>(v));
    }
    void u64(std::uint64_t v) { little(v); }
    template <class U>
    void little(U v) {
        std::uint8_t b[sizeof(U)];
        putLittle(b, v);
        append(b, sizeof(U));
    }
    void f64(double d) { u64(doubleBits(d)); }
    // A length of four bytes, then the bytes without a terminator: "abc" takes seven.
    void blob(std::string_view bytes) {
        u32(bytes.size());
        append(bytes.data(), bytes.size());
    }
    void append(const void* data, std::size_t size) {
        // Everything after the header passes through here, and the test precedes the insert, so
        // these writes never take the frame past maxBytes. The header bytes are already part of
        // the size.
        if (frame_.bytes.size() + size > limits_.maxBytes)
            throw XPCWireError(fmt::format("frame larger than {} bytes", limits_.maxBytes));
        auto p = static_cast<const std::uint8_t*>(data);
        frame_.bytes.insert(frame_.bytes.end(), p, p + size);
    }

    const XPCWireLimits& limits_;
    std::size_t maxDepth_;
    std::size_t objects_ = 0;
    XPCFrame frame_;
    std::unordered_map<int, std::size_t> descriptorIndex_;
};

// Builds the objects of an indexed frame.
class TreeBuilder {
  public:
    TreeBuilder(const XPCFrameIndex& index, std::vector<FileDescriptor>& descriptors)
        : index_(index), descriptors_(descriptors), endpoints_(descriptors.size()) {}

    // A node's children start right after it, and next is the first position past its whole
    // subtree. For an array holding an integer and an array of one integer, the nodes 0 to 3 have
    // next 4, 2, 4, 4, so the root's loop visits 1 and 2 and stops at 4.
    XPCObject build(std::uint32_t at) {
        const XPCFrameNode& n = index_.node(at);
        switch (n.type) {
            case XPCType::null:
                return XPCObject::null();
            case XPCType::boolean:
                return XPCObject::boolean(index_.boolValue(n));
            case XPCType::int64:
                return XPCObject::int64(index_.int64Value(n));
            case XPCType::uint64:
                return XPCObject::uint64(index_.uint64Value(n));
            case XPCType::float64:
                return XPCObject::float64(index_.doubleValue(n));
            case XPCType::string:
                return XPCObject::string(index_.text(n));
            case XPCType::data: {
                auto b = index_.data(n);
                return XPCObject::data(std::vector<std::uint8_t>(b.begin(), b.end()));
            }
            case XPCType::array: {
                std::vector<XPCObject> elements;
                elements.reserve(n.size);
                for (std::uint32_t c = at + 1; c < n.next; c = index_.node(c).next) elements.push_back(build(c));
                return XPCObject::array(std::move(elements));
            }
            case XPCType::dictionary: {
                XPCObject dictionary = XPCObject::dictionary();
                for (std::uint32_t c = at + 1; c < n.next; c = index_.node(c).next)
                    dictionary.set(index_.name(index_.node(c)), build(c));
                return dictionary;
            }
            case XPCType::uuid:
                return XPCObject::uuid(index_.uuidValue(n));
            case XPCType::date:
                return XPCObject::date(Date::sinceReferenceDate(index_.doubleValue(n)));
            case XPCType::endpoint: {
                auto& endpoint = endpoints_[n.size];
                // The first node with this number moves the descriptor out; later ones get the
                // same object, so an endpoint placed twice is one object again. The number is used
                // directly as a position, so the index must have been built for this same
                // descriptor list.
                if (!endpoint) endpoint = XPCObject::endpoint(std::move(descriptors_[n.size]));
                return *endpoint;
            }
        }
        return XPCObject::null();
    }

  private:
    const XPCFrameIndex& index_;
    std::vector<FileDescriptor>& descriptors_;
    std::vector<std::optional<XPCObject>> endpoints_;
};

}  // namespace

XPCFrame encodeXPCFrame(const XPCObject& object, const XPCWireLimits& limits) {
    return Writer(limits).finish(object);
}

// Looks only at the header and the root's tag, so a true result does not mean that the frame
// decodes. The size test comes first because it makes the reads after it valid.
bool isXPCDictionaryFrame(std::span<const std::uint8_t> frame) {
    return frame.size() > kHeaderSize && frame[0] == kMagic0 && frame[1] == kMagic1 && frame[2] == kVersion &&
           frame[kHeaderSize] == tagDictionary;
}

XPCObject decodeXPCFrame(std::span<const std::uint8_t> bytes, std::vector<FileDescriptor> descriptors,
                         const XPCWireLimits& limits) {
    XPCFrameIndex index;
    index.build(bytes, descriptors, limits);
    return decodeXPCFrame(index, std::move(descriptors));
}

std::size_t decodedXPCFrameMemory(const XPCFrameIndex& index) {
    std::size_t total = 0;
    for (const XPCFrameNode& n : index.nodes()) {
        // An endpoint's size field is a descriptor number, not a length, hence the 0. Repeated
        // endpoints are each counted in full although they share one object, so the sum is high
        // for them.
        total += XPCObject::memoryFor(n.type, n.type == XPCType::endpoint ? 0 : n.size);
        total += XPCObject::memoryForEntryName(n.nameSize);
    }
    return total;
}

XPCObject decodeXPCFrame(const XPCFrameIndex& index, std::vector<FileDescriptor> descriptors) {
    // The root is node 0. The builder refers to the descriptors parameter, which lives until the
    // return; descriptors that no endpoint took are destroyed with it.
    return TreeBuilder(index, descriptors).build(0);
}

}  // namespace kestovar
