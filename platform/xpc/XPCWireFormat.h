#pragma once
// Bytes of an XPC object tree for the transport: a self-describing binary form
// that keeps every type apart (int64 and uint64 included). Frames come from
// peers, so decoding checks everything and refuses what it cannot read with an
// XPCWireError, within caps on size, object count and nesting depth.
//
// Form (integers little-endian): "KX", version 1, then one object:
//   tag 0 null | 1 false | 2 true | 3 int64 (8) | 4 uint64 (8) | 5 double (8, IEEE 754)
//   | 6 string (u32 length, UTF-8 bytes without NUL) | 7 data (u32 length, bytes)
//   | 8 array (u32 count, objects) | 9 dictionary (u32 count, then per entry: u32 name length,
//   name bytes without NUL, object; names unique) | 10 uuid (16) | 11 date (8, double seconds
//   since 2001-01-01) | 12 endpoint (u32 index into the frame's descriptor list)
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/xpc/FileDescriptor.h"
#include "platform/xpc/XPCObject.h"

namespace kestovar {

struct XPCWireLimits {
    std::size_t maxBytes = 16 * 1024 * 1024;  // the whole encoded frame
    std::size_t maxObjects = 1 << 20;         // every object of the tree, containers included
    std::size_t maxDepth = 64;                // the root is at depth 1; at most 1024
    std::size_t maxDescriptors = 32;          // distinct endpoints in one frame
};

class XPCWireError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct XPCFrame {
    std::vector<std::uint8_t> bytes;
    // The endpoints' descriptors in index order; still owned by the tree's endpoint objects,
    // which must live until the transport has sent them.
    std::vector<int> descriptors;
};

// Throws XPCWireError when the tree exceeds the limits (what the peer would refuse).
XPCFrame encodeXPCFrame(const XPCObject& object, const XPCWireLimits& limits = {});

// Whether `frame` is a frame of this form whose object is a dictionary (what a message is),
// judged from its first bytes only: for a transport handed a frame made elsewhere (XPCFrameEncoder),
// which the receiver checks in full.
bool isXPCDictionaryFrame(std::span<const std::uint8_t> frame);

// Takes ownership of `descriptors` (received with the frame); endpoints of the result own
// the ones they name, the others are closed. Throws XPCWireError for any malformed frame.
XPCObject decodeXPCFrame(std::span<const std::uint8_t> bytes, std::vector<FileDescriptor> descriptors = {},
                         const XPCWireLimits& limits = {});

class XPCFrameIndex;

// The same in two steps, for a receiver that charges what the objects will take before it makes
// them: the frame checked and indexed (XPCFrameIndex::build), about how much memory its objects
// take (XPCObject::memoryFor), then the objects. A frame of a few megabytes can make objects of
// twenty times as much.
std::size_t decodedXPCFrameMemory(const XPCFrameIndex& index);
XPCObject decodeXPCFrame(const XPCFrameIndex& index, std::vector<FileDescriptor> descriptors);

}  // namespace kestovar
