#include "platform/xpc/XPCWireFormat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kestovar {

namespace {

constexpr std::uint8_t magic0 = 'K';
constexpr std::uint8_t magic1 = 'X';
constexpr std::uint8_t version = 1;
constexpr std::size_t headerSize = 3;
constexpr std::size_t depthCeiling = 1024;  // keeps recursion far from the stack's end

enum Tag : std::uint8_t {
    tagNull = 0,
    tagFalse = 1,
    tagTrue = 2,
    tagInt64 = 3,
    tagUInt64 = 4,
    tagDouble = 5,
    tagString = 6,
    tagData = 7,
    tagArray = 8,
    tagDictionary = 9,
    tagUUID = 10,
    tagDate = 11,
    tagEndpoint = 12,
};

std::size_t effectiveDepth(const XPCWireLimits& limits) {
    return std::min(limits.maxDepth, depthCeiling);
}

class Writer {
  public:
    explicit Writer(const XPCWireLimits& limits) : limits_(limits), maxDepth_(effectiveDepth(limits)) {}

    XPCFrame finish(const XPCObject& root) {
        frame_.bytes = {magic0, magic1, version};
        write(root, 1);
        return std::move(frame_);
    }

  private:
    void write(const XPCObject& object, std::size_t depth) {
        if (depth > maxDepth_) throw XPCWireError(fmt::format("nesting deeper than {} levels", maxDepth_));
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
        if (added) {
            if (frame_.descriptors.size() >= limits_.maxDescriptors)
                throw XPCWireError(fmt::format("more than {} endpoints", limits_.maxDescriptors));
            frame_.descriptors.push_back(fd);
        }
        return it->second;
    }

    void tag(Tag t) { append(&t, 1); }
    void u32(std::size_t v) {
        if (v > UINT32_MAX) throw XPCWireError("length beyond 32 bits");
        little(static_cast<std::uint32_t>(v));
    }
    void u64(std::uint64_t v) { little(v); }
    template <class U>
    void little(U v) {
        std::uint8_t b[sizeof(U)];
        for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        append(b, sizeof(U));
    }
    void f64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        u64(bits);
    }
    void blob(std::string_view bytes) {
        u32(bytes.size());
        append(bytes.data(), bytes.size());
    }
    void append(const void* data, std::size_t size) {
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

class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, std::vector<FileDescriptor>& descriptors,
           const XPCWireLimits& limits)
        : bytes_(bytes),
          descriptors_(descriptors),
          endpoints_(descriptors.size()),
          limits_(limits),
          maxDepth_(effectiveDepth(limits)) {}

    XPCObject readFrame() {
        if (bytes_.size() > limits_.maxBytes)
            throw XPCWireError(fmt::format("frame larger than {} bytes", limits_.maxBytes));
        if (descriptors_.size() > limits_.maxDescriptors)
            throw XPCWireError(fmt::format("more than {} descriptors", limits_.maxDescriptors));
        if (bytes_.size() < headerSize || bytes_[0] != magic0 || bytes_[1] != magic1)
            throw XPCWireError("not an XPC frame");
        if (bytes_[2] != version) throw XPCWireError(fmt::format("unknown frame version {}", bytes_[2]));
        pos_ = headerSize;
        XPCObject root = read(1);
        if (pos_ != bytes_.size())
            throw XPCWireError(fmt::format("{} bytes after the object", bytes_.size() - pos_));
        return root;
    }

  private:
    XPCObject read(std::size_t depth) {
        if (depth > maxDepth_) throw XPCWireError(fmt::format("nesting deeper than {} levels", maxDepth_));
        countObjects(1);
        std::uint8_t t = byte();
        switch (t) {
            case tagNull:
                return XPCObject::null();
            case tagFalse:
                return XPCObject::boolean(false);
            case tagTrue:
                return XPCObject::boolean(true);
            case tagInt64:
                return XPCObject::int64(static_cast<std::int64_t>(u64()));
            case tagUInt64:
                return XPCObject::uint64(u64());
            case tagDouble:
                return XPCObject::float64(f64());
            case tagString:
                return XPCObject::string(text("string"));
            case tagData: {
                auto b = blob();
                return XPCObject::data(std::vector<std::uint8_t>(b.begin(), b.end()));
            }
            case tagArray: {
                std::size_t count = elementCount(1);
                std::vector<XPCObject> elements;
                elements.reserve(count);
                for (std::size_t i = 0; i < count; ++i) elements.push_back(read(depth + 1));
                return XPCObject::array(std::move(elements));
            }
            case tagDictionary: {
                // Each entry takes at least a name length and a tag.
                std::size_t count = elementCount(5);
                XPCObject dictionary = XPCObject::dictionary();
                for (std::size_t i = 0; i < count; ++i) {
                    std::string_view name = text("entry name");
                    if (dictionary.contains(name))
                        throw XPCWireError(fmt::format("entry name \"{}\" given twice", name));
                    dictionary.set(name, read(depth + 1));
                }
                return dictionary;
            }
            case tagUUID: {
                need(16);
                UUID::Bytes b;
                std::memcpy(b.data(), bytes_.data() + pos_, b.size());
                pos_ += b.size();
                return XPCObject::uuid(UUID(b));
            }
            case tagDate:
                return XPCObject::date(Date::sinceReferenceDate(f64()));
            case tagEndpoint:
                return endpoint(u32());
            default:
                throw XPCWireError(fmt::format("unknown object tag {} at offset {}", t, pos_ - 1));
        }
    }

    XPCObject endpoint(std::size_t index) {
        if (index >= descriptors_.size())
            throw XPCWireError(fmt::format("endpoint names descriptor {} of {}", index, descriptors_.size()));
        if (!endpoints_[index]) {
            if (!descriptors_[index].valid()) throw XPCWireError("endpoint names an invalid descriptor");
            endpoints_[index] = XPCObject::endpoint(std::move(descriptors_[index]));
        }
        return *endpoints_[index];
    }

    // A count that the rest of the frame can hold (each element taking at least
    // `minElementBytes`) and that keeps within the object cap: nothing is reserved on trust.
    std::size_t elementCount(std::size_t minElementBytes) {
        std::size_t count = u32();
        if (count > (bytes_.size() - pos_) / minElementBytes)
            throw XPCWireError(fmt::format("count {} exceeds the frame", count));
        if (count > limits_.maxObjects - objects_)
            throw XPCWireError(fmt::format("more than {} objects", limits_.maxObjects));
        return count;
    }

    void countObjects(std::size_t n) {
        objects_ += n;
        if (objects_ > limits_.maxObjects)
            throw XPCWireError(fmt::format("more than {} objects", limits_.maxObjects));
    }

    std::string_view text(const char* what) {
        auto b = blob();
        std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
        if (s.find('\0') != std::string_view::npos)
            throw XPCWireError(fmt::format("{} holds a NUL character", what));
        return s;
    }

    std::span<const std::uint8_t> blob() {
        std::size_t size = u32();
        need(size);
        auto b = bytes_.subspan(pos_, size);
        pos_ += size;
        return b;
    }

    void need(std::size_t n) {
        if (n > bytes_.size() - pos_) throw XPCWireError(fmt::format("frame ends early at offset {}", pos_));
    }
    std::uint8_t byte() {
        need(1);
        return bytes_[pos_++];
    }
    std::size_t u32() { return little<std::uint32_t>(); }
    std::uint64_t u64() { return little<std::uint64_t>(); }
    template <class U>
    U little() {
        need(sizeof(U));
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i)
            v |= static_cast<U>(static_cast<U>(bytes_[pos_ + i]) << (8 * i));
        pos_ += sizeof(U);
        return v;
    }
    double f64() {
        std::uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    std::span<const std::uint8_t> bytes_;
    std::vector<FileDescriptor>& descriptors_;
    std::vector<std::optional<XPCObject>> endpoints_;
    const XPCWireLimits& limits_;
    std::size_t maxDepth_;
    std::size_t pos_ = 0;
    std::size_t objects_ = 0;
};

}  // namespace

XPCFrame encodeXPCFrame(const XPCObject& object, const XPCWireLimits& limits) {
    return Writer(limits).finish(object);
}

XPCObject decodeXPCFrame(std::span<const std::uint8_t> bytes, std::vector<FileDescriptor> descriptors,
                         const XPCWireLimits& limits) {
    return Reader(bytes, descriptors, limits).readFrame();
}

}  // namespace kestovar
