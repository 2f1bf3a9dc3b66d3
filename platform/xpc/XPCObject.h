#pragma once
// The XPC object tree: what travels between the programs. Objects are shared,
// reference-counted nodes, as on the original platform: copying an XPCObject
// copies the reference, so a dictionary or array placed into a parent and filled
// afterwards shows its entries in the parent. Scalars never change; arrays and
// dictionaries change through any reference. A tree is not locked: build it on
// one thread, and do not change it after handing it to a connection.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/coding/UUID.h"
#include "platform/core/Date.h"
#include "platform/xpc/FileDescriptor.h"

namespace kestovar {

enum class XPCType : std::uint8_t {
    null,
    boolean,
    int64,
    uint64,
    float64,  // the platform's "double" object
    string,
    data,
    array,
    dictionary,
    uuid,
    date,
    endpoint,
};

// "null", "bool", "int64", "uint64", "double", "string", "data", "array", "dictionary", "uuid", "date",
// "endpoint".
std::string_view xpcTypeName(XPCType type);

class XPCObject {
  public:
    using Entry = std::pair<std::string, XPCObject>;

    // The null object.
    XPCObject();

    // There is one null object, one true and one false object.
    static XPCObject null();
    static XPCObject boolean(bool value);
    static XPCObject int64(std::int64_t value);
    static XPCObject uint64(std::uint64_t value);
    static XPCObject float64(double value);
    // Text is kept up to its first NUL character.
    static XPCObject string(std::string_view text);
    static XPCObject data(std::vector<std::uint8_t> bytes);
    static XPCObject array(std::vector<XPCObject> elements = {});
    static XPCObject dictionary();
    static XPCObject uuid(const UUID& value);
    static XPCObject date(Date value);
    // An endpoint stands for a descriptor that the transport passes to the peer.
    static XPCObject endpoint(FileDescriptor descriptor);

    XPCType type() const;
    bool is(XPCType t) const { return type() == t; }
    bool isNull() const { return is(XPCType::null); }
    // The same node (not merely equal contents).
    bool isSameObject(const XPCObject& other) const { return node_ == other.node_; }

    // Scalar values; the zero value when the object has another type (check type() first).
    bool boolValue() const;
    std::int64_t int64Value() const;
    std::uint64_t uint64Value() const;
    double doubleValue() const;
    const std::string& stringValue() const;
    const std::vector<std::uint8_t>& dataValue() const;
    UUID uuidValue() const;
    Date dateValue() const;
    // The endpoint's descriptor (still owned by the object); -1 for other types.
    int endpointDescriptor() const;

    // Number of elements of an array or entries of a dictionary; 0 for any other type.
    std::size_t count() const;

    // Arrays. Using them on another type, an index out of range, or placing an object
    // inside itself throws std::logic_error.
    const std::vector<XPCObject>& elements() const;
    const XPCObject& at(std::size_t index) const;
    void append(XPCObject value);
    void setAt(std::size_t index, XPCObject value);

    // Dictionaries, entries in insertion order. Names are kept up to their first NUL;
    // setting an existing name replaces its value in place. Same misuse rules as arrays.
    const std::vector<Entry>& entries() const;
    std::optional<XPCObject> get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key).has_value(); }
    void set(std::string_view key, XPCObject value);
    bool remove(std::string_view key);

    // A copy that shares nothing changeable with this tree (endpoints stay shared).
    XPCObject deepCopy() const;

    // Same type and contents, recursively; endpoints are equal when they are the same object.
    friend bool operator==(const XPCObject& a, const XPCObject& b);

    // One-line debugging text: <dictionary: {"key": <int64: 1>}>. A text longer than `limit`
    // bytes is cut there (on a character boundary) and ends with kXPCDescriptionCutMark, so that
    // a huge message never turns into a huge log line.
    std::string description(std::size_t limit = kXPCDescriptionLimit) const;

    // About how much memory a new object of `type` takes with what it holds, where `size` is the
    // byte length of a string or data and the count of an array or dictionary (a container's
    // objects not included). What a receiver charges before it builds a tree from a frame: a
    // frame's few bytes can make many objects.
    static std::size_t memoryFor(XPCType type, std::size_t size);
    // The same for the name of a dictionary's entry of `size` bytes (kept twice: entry and index).
    static std::size_t memoryForEntryName(std::size_t size);

    static constexpr std::size_t kXPCDescriptionLimit = 4096;
    static constexpr std::string_view kXPCDescriptionCutMark = "... (cut)";

    struct Node;

  private:
    explicit XPCObject(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    std::shared_ptr<Node> node_;
};

// Writes description() (test failures, logs).
std::ostream& operator<<(std::ostream& out, const XPCObject& object);

}  // namespace kestovar
