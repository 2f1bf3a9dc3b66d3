#pragma once
// Reads a frame (see XPCWireFormat.h) without building objects: checks all of
// it, with the same caps and errors as decodeXPCFrame, and lists its objects in
// frame order so that a reader can walk and look up what it needs. Buffers are
// kept between frames: indexing one frame after another allocates nothing once
// they have grown.
//
// Most frames repeat the shape of one a few frames before (the same objects, names
// and counts; other values and text): an index keeps the shapes of the last few small
// frames it checked in full (from its second on), and a frame of one of those shapes
// is checked against it (its names and structure are known good): only its values
// are read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/coding/Coding.h"
#include "platform/coding/UUID.h"
#include "platform/xpc/FileDescriptor.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpc/XPCWireFormat.h"

namespace kestovar {

// One object of a frame. A container's objects follow it; `next` is the index of the
// first object after its whole subtree.
struct XPCFrameNode {
    XPCType type = XPCType::null;
    std::uint32_t offset = 0;  // where the value's bytes start (strings and data: their bytes)
    std::uint32_t size = 0;    // strings, data: byte length; arrays, dictionaries: count; endpoint: index
    std::uint32_t next = 0;
    std::uint32_t nameOffset = 0;  // an entry of a dictionary: its name
    std::uint32_t nameSize = 0;
};

// A frame checked already and its objects as XPCFrameIndex lists them: what one thread hands to
// another that reads values from it.
struct XPCIndexedFrame {
    std::span<const std::uint8_t> bytes;
    std::span<const XPCFrameNode> nodes;
};

class XPCFrameIndex;

// Reads a value inside the one a decoder reads, as reading it through the containers would.
class XPCFrameNestedReader {
  public:
    // Reads the object `node`, which `keys` lead to from the decoder's value (outermost first), with
    // `decode` on a decoder of its own whose coding path is the decoder's with `keys`.
    virtual void readNested(std::uint32_t node, std::span<const CodingKey> keys, const DecodeFn& decode) = 0;

  protected:
    ~XPCFrameNestedReader() = default;
};

// One value of a checked, indexed frame: the form view a frame decoder lends (Decoder::formView).
struct XPCFrameValue {
    const XPCFrameIndex* index = nullptr;
    std::uint32_t node = 0;
    XPCFrameNestedReader* nested = nullptr;  // the decoder's, for the values inside this one
};

class XPCFrameIndex {
  public:
    XPCFrameIndex();
    ~XPCFrameIndex();
    XPCFrameIndex(const XPCFrameIndex&) = delete;
    XPCFrameIndex& operator=(const XPCFrameIndex&) = delete;

    // Checks and indexes `bytes`, which must outlive the use of the index. `descriptors` are those
    // received with the frame (endpoints must name a valid one). Throws XPCWireError.
    void build(std::span<const std::uint8_t> bytes, std::span<const FileDescriptor> descriptors = {},
               const XPCWireLimits& limits = {});

    // Checks and indexes `bytes` as build() does, but appends the objects to `out` (a list that
    // holds the objects of several frames, say) rather than to this index's own list; `next` counts
    // from the frame's first object all the same. Returns the frame's objects, valid until `out`
    // changes. A refused frame leaves `out` as it was. What this index reads is not changed.
    std::span<const XPCFrameNode> append(std::vector<XPCFrameNode>& out, std::span<const std::uint8_t> bytes,
                                         std::span<const FileDescriptor> descriptors = {},
                                         const XPCWireLimits& limits = {});

    // The same as build() without the shapes kept: every check made in turn.
    void buildStepByStep(std::span<const std::uint8_t> bytes, std::span<const FileDescriptor> descriptors = {},
                         const XPCWireLimits& limits = {});

    // Takes the objects of a frame that build() checked and indexed before (on another thread,
    // say): nothing is checked again. `frame` must outlive the use of the index.
    void adopt(const XPCIndexedFrame& frame) {
        bytes_ = frame.bytes;
        view_ = frame.nodes;
    }
    XPCIndexedFrame indexed() const { return {bytes_, view_}; }

    // The root is node 0.
    std::span<const XPCFrameNode> nodes() const { return view_; }
    const XPCFrameNode& node(std::uint32_t i) const { return view_[i]; }

    bool boolValue(const XPCFrameNode& n) const { return n.size != 0; }
    std::int64_t int64Value(const XPCFrameNode& n) const;
    std::uint64_t uint64Value(const XPCFrameNode& n) const;
    double doubleValue(const XPCFrameNode& n) const;  // doubles and dates
    std::string_view text(const XPCFrameNode& n) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + n.offset, n.size};
    }
    std::span<const std::uint8_t> data(const XPCFrameNode& n) const { return bytes_.subspan(n.offset, n.size); }
    UUID uuidValue(const XPCFrameNode& n) const;
    std::string_view name(const XPCFrameNode& n) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + n.nameOffset, n.nameSize};
    }

    // A list of objects that add() hands out as they are: the builder fills every field of each, so
    // nothing is zeroed first.
    class NodeList {
      public:
        XPCFrameNode* data() { return data_.get(); }
        const XPCFrameNode* data() const { return data_.get(); }
        std::size_t size() const { return size_; }
        std::size_t capacity() const { return capacity_; }
        void clear() { size_ = 0; }
        // The size after objects written through data(), within the capacity.
        void setSize(std::size_t n) { size_ = n; }
        // Room for at least `n` objects in all.
        void reserve(std::size_t n) {
            if (n > capacity_) grow(n);
        }
        XPCFrameNode& add() {
            if (size_ == capacity_) [[unlikely]]
                grow(size_ + 1);
            return data_[size_++];
        }
        XPCFrameNode& operator[](std::size_t i) { return data_[i]; }
        const XPCFrameNode& operator[](std::size_t i) const { return data_[i]; }
        // Gives the memory back.
        void release() {
            data_.reset();
            size_ = capacity_ = 0;
        }

      private:
        void grow(std::size_t n);

        std::unique_ptr<XPCFrameNode[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

  private:
    class Builder;
    struct Shapes;
    // Lists the objects of `bytes` in `nodes`: by a kept shape, or step by step (then kept).
    void index(std::span<const std::uint8_t> bytes, NodeList& nodes, std::span<const FileDescriptor> descriptors,
               const XPCWireLimits& limits);

    std::span<const std::uint8_t> bytes_;
    NodeList nodes_;                      // what build() lists
    NodeList appended_;                   // what append() lists before copying it out
    std::span<const XPCFrameNode> view_;  // what is read: those, or adopted ones
    std::unique_ptr<Builder> builder_;
    std::unique_ptr<Shapes> shapes_;  // from the second frame checked in full on
    bool indexedBefore_ = false;
};

}  // namespace kestovar
