/*
 * Implements a tree of typed values whose handles share reference-counted nodes. The factories
 * wrap a value in a node, with null and the two booleans each served by one shared node, and the
 * getters read it back by asking the variant for one alternative. Arrays and dictionaries change
 * in place, so a change shows through every handle; placing a value into one first passes a cycle
 * check and then marks a placed container. Copying, comparison and description walk the tree
 * recursively. The memory estimates work from a type and a size alone, before any node exists.
 */
#include "platform/xpc/XPCObject.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <variant>

namespace kestovar {

struct XPCObject::Node {
    struct Array {
        std::vector<XPCObject> elements;
    };
    // The two members must agree: index holds exactly the names in entries, each with its current
    // position. entries gives the insertion order, index the lookup by name, so a change to one
    // needs the matching change to the other.
    struct Dictionary {
        std::vector<Entry> entries;
        // The transparent comparator lets find take a string_view without building a std::string
        // for each lookup.
        std::map<std::string, std::size_t, std::less<>> index;  // name -> position in entries
    };
    // Alternatives in the order of XPCType.
    using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                               std::vector<std::uint8_t>, Array, Dictionary, UUID, Date,
                               std::shared_ptr<FileDescriptor>>;
    Value value;
    // Whether this container was ever placed inside another one. One that never was cannot be
    // inside any tree, so placing something into it cannot make a cycle (spares the walk
    // while frames are decoded). Only containers change it: shared scalars are never written.
    bool placed = false;

    explicit Node(Value v) : value(std::move(v)) {}
    // The cast works only while the variant's alternatives and the enumerators stand in the same
    // order: std::int64_t is alternative 2 and XPCType::int64 is 2. A new type has to go in at the
    // same place in both.
    XPCType type() const { return static_cast<XPCType>(value.index()); }

    static Node* of(const XPCObject& object) { return object.node_.get(); }

    // Whether `target` can be reached from `from`: placing `from` inside `target` would then
    // make a cycle, which reference counting could never free.
    static bool reaches(const Node* from, const Node* target) {
        // An explicit stack replaces recursion, so a very deep tree cannot exhaust the call stack
        // here. No visited set is kept: a container held in two places is walked twice, and the
        // walk ends because cycles are refused at placement.
        std::vector<const Node*> pending{from};
        while (!pending.empty()) {
            const Node* node = pending.back();
            pending.pop_back();
            if (node == target) return true;
            if (auto a = std::get_if<Array>(&node->value)) {
                for (const auto& e : a->elements) pending.push_back(of(e));
            } else if (auto d = std::get_if<Dictionary>(&node->value)) {
                for (const auto& [name, e] : d->entries) pending.push_back(of(e));
            }
        }
        return false;
    }
};

namespace {

using Node = XPCObject::Node;

// Without a NUL, find gives npos and substr keeps the whole text. The bytes a, b, NUL, c give
// "ab".
std::string_view cutAtNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The shared nodes are never destroyed: the transport's threads still make and drop objects while the
// process exits, after the function-local statics are gone.
const std::shared_ptr<Node>& nullNode() {
    static const auto& node = *new std::shared_ptr<Node>(std::make_shared<Node>(Node::Value{}));
    return node;
}

const std::shared_ptr<Node>& boolNode(bool value) {
    static const auto& yes = *new std::shared_ptr<Node>(std::make_shared<Node>(Node::Value{true}));
    static const auto& no = *new std::shared_ptr<Node>(std::make_shared<Node>(Node::Value{false}));
    return value ? yes : no;
}

[[noreturn]] void misuse(const char* operation, XPCType type) {
    throw std::logic_error(fmt::format("XPCObject: {} on a {} object", operation, xpcTypeName(type)));
}

// Null when the node holds another type. The scalar getters turn that null into a zero value,
// whereas arrayOf and dictionaryOf throw.
template <class T>
const T* valueIf(const Node& node) {
    return std::get_if<T>(&node.value);
}

}  // namespace

std::string_view xpcTypeName(XPCType type) {
    switch (type) {
        case XPCType::null:
            return "null";
        case XPCType::boolean:
            return "bool";
        case XPCType::int64:
            return "int64";
        case XPCType::uint64:
            return "uint64";
        case XPCType::float64:
            return "double";
        case XPCType::string:
            return "string";
        case XPCType::data:
            return "data";
        case XPCType::array:
            return "array";
        case XPCType::dictionary:
            return "dictionary";
        case XPCType::uuid:
            return "uuid";
        case XPCType::date:
            return "date";
        case XPCType::endpoint:
            return "endpoint";
    }
    // Reached only by a value cast from outside the enumerators. With no default label above, a
    // compiler can warn when a new type lacks a name.
    return "?";
}

XPCObject::XPCObject() : node_(nullNode()) {}

namespace {

// What malloc takes for `bytes`: a word of its own, rounded to 16, at least 32.
std::size_t objectMallocBytes(std::size_t bytes) {
    // The added 8 is the allocator's word and the 15 rounds up: 24 bytes give 47, masked to 32,
    // while 25 give 48. Zero bytes count as no allocation at all.
    return bytes == 0 ? 0 : std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15});
}

// A string's own buffer once it is too long for the string itself.
std::size_t objectStringBufferBytes(std::size_t length) {
    // The extra byte is the terminator. With a 32-byte std::string, 15 characters cost nothing and
    // 16 need a buffer of 17 bytes, counted as 32.
    return length < sizeof(std::string) / 2 ? 0 : objectMallocBytes(length + 1);
}

}  // namespace

std::size_t XPCObject::memoryFor(XPCType type, std::size_t size) {
    // make_shared puts the count beside the node.
    constexpr std::size_t kNode = sizeof(Node) + 2 * sizeof(void*) + sizeof(long);
    switch (type) {
        case XPCType::null:
        case XPCType::boolean:
            return 0;  // shared nodes
        case XPCType::string:
            return objectMallocBytes(kNode) + objectStringBufferBytes(size);
        case XPCType::data:
            return objectMallocBytes(kNode) + objectMallocBytes(size);
        case XPCType::array:
            return objectMallocBytes(kNode) + objectMallocBytes(size * sizeof(XPCObject));
        case XPCType::dictionary: {
            // Entries grow by doubling; each name has a node of the index (a tree node: three
            // links and a colour beside the pair).
            const std::size_t entries = size == 0 ? 0 : std::bit_ceil(size);
            // The name's std::string object is counted here, but not the buffer a long name needs;
            // memoryForEntryName adds that. Five entries are charged as room for eight in the
            // vector plus five index nodes.
            const std::size_t indexNode = objectMallocBytes(4 * sizeof(void*) + sizeof(std::string) + sizeof(std::size_t));
            return objectMallocBytes(kNode) + objectMallocBytes(entries * sizeof(Entry)) + size * indexNode;
        }
        case XPCType::endpoint:
            // The FileDescriptor sits in a make_shared block of its own, so a second count is
            // added beside it.
            return objectMallocBytes(kNode) + objectMallocBytes(sizeof(FileDescriptor) + 2 * sizeof(void*) + sizeof(long));
        default:
            // The remaining types keep their value inside the node, so size plays no part.
            return objectMallocBytes(kNode);
    }
}

std::size_t XPCObject::memoryForEntryName(std::size_t size) {
    return 2 * objectStringBufferBytes(size);
}

XPCObject XPCObject::null() {
    return XPCObject();
}
XPCObject XPCObject::boolean(bool value) {
    return XPCObject(boolNode(value));
}
XPCObject XPCObject::int64(std::int64_t value) {
    return XPCObject(std::make_shared<Node>(Node::Value{value}));
}
XPCObject XPCObject::uint64(std::uint64_t value) {
    return XPCObject(std::make_shared<Node>(Node::Value{value}));
}
XPCObject XPCObject::float64(double value) {
    return XPCObject(std::make_shared<Node>(Node::Value{value}));
}

XPCObject XPCObject::string(std::string_view text) {
    // The alternative is named because std::string converts from a string_view only explicitly,
    // which the variant's converting constructor does not accept.
    return XPCObject(std::make_shared<Node>(Node::Value{std::in_place_type<std::string>, cutAtNul(text)}));
}

XPCObject XPCObject::data(std::vector<std::uint8_t> bytes) {
    return XPCObject(std::make_shared<Node>(Node::Value{std::move(bytes)}));
}

XPCObject XPCObject::array(std::vector<XPCObject> elements) {
    XPCObject result(std::make_shared<Node>(Node::Value{Node::Array{}}));
    // Elements go through append so that containers among them are marked as placed. The result is
    // new and not yet placed itself, so the cycle check needs no walk.
    for (auto& e : elements) result.append(std::move(e));
    return result;
}

XPCObject XPCObject::dictionary() {
    return XPCObject(std::make_shared<Node>(Node::Value{Node::Dictionary{}}));
}
XPCObject XPCObject::uuid(const UUID& value) {
    return XPCObject(std::make_shared<Node>(Node::Value{value}));
}
XPCObject XPCObject::date(Date value) {
    return XPCObject(std::make_shared<Node>(Node::Value{value}));
}

// Takes over the descriptor. Copies of the returned object share the one FileDescriptor through
// the node, so it lives until the last of them is gone.
XPCObject XPCObject::endpoint(FileDescriptor descriptor) {
    return XPCObject(
        std::make_shared<Node>(Node::Value{std::make_shared<FileDescriptor>(std::move(descriptor))}));
}

XPCType XPCObject::type() const {
    return node_->type();
}

bool XPCObject::boolValue() const {
    auto v = valueIf<bool>(*node_);
    return v && *v;
}

std::int64_t XPCObject::int64Value() const {
    auto v = valueIf<std::int64_t>(*node_);
    return v ? *v : 0;
}

std::uint64_t XPCObject::uint64Value() const {
    auto v = valueIf<std::uint64_t>(*node_);
    return v ? *v : 0;
}

double XPCObject::doubleValue() const {
    auto v = valueIf<double>(*node_);
    return v ? *v : 0.0;
}

// The reference points into the node, so some handle to that node must outlive its use. For
// another type it refers to one shared empty string.
const std::string& XPCObject::stringValue() const {
    static const auto& empty = *new std::string();  // never destroyed, as the shared nodes
    auto v = valueIf<std::string>(*node_);
    return v ? *v : empty;
}

const std::vector<std::uint8_t>& XPCObject::dataValue() const {
    static const auto& empty = *new std::vector<std::uint8_t>();  // never destroyed, as the shared nodes
    auto v = valueIf<std::vector<std::uint8_t>>(*node_);
    return v ? *v : empty;
}

UUID XPCObject::uuidValue() const {
    auto v = valueIf<UUID>(*node_);
    return v ? *v : UUID();
}

Date XPCObject::dateValue() const {
    auto v = valueIf<Date>(*node_);
    return v ? *v : Date();
}

int XPCObject::endpointDescriptor() const {
    auto v = valueIf<std::shared_ptr<FileDescriptor>>(*node_);
    return v ? (*v)->get() : -1;
}

std::size_t XPCObject::count() const {
    if (auto a = valueIf<Node::Array>(*node_)) return a->elements.size();
    if (auto d = valueIf<Node::Dictionary>(*node_)) return d->entries.size();
    return 0;
}

namespace {

// Gives a changeable array even to const methods, because a const handle still points to a
// non-const node.
Node::Array& arrayOf(Node& node, const char* operation) {
    auto a = std::get_if<Node::Array>(&node.value);
    if (!a) misuse(operation, node.type());
    return *a;
}

Node::Dictionary& dictionaryOf(Node& node, const char* operation) {
    auto d = std::get_if<Node::Dictionary>(&node.value);
    if (!d) misuse(operation, node.type());
    return *d;
}

bool isContainer(const XPCObject& value) {
    return value.is(XPCType::array) || value.is(XPCType::dictionary);
}

// Must run before the container is changed, so that a throw leaves it as it was. If a was placed
// in b, putting b into a finds a.placed set, walks from b, reaches a and throws. Scalars and
// endpoints hold no objects, so they pass at once.
void refuseCycle(const XPCObject& value, const Node& container) {
    if (!isContainer(value)) return;
    const Node* node = Node::of(value);
    if (node == &container || (container.placed && Node::reaches(node, &container)))
        throw std::logic_error("XPCObject: placing a container inside itself");
}

// Called once the value is stored.
void notePlaced(const XPCObject& value) {
    // The type test also keeps the shared null and boolean nodes free of writes, since several
    // threads may use them at once.
    if (isContainer(value)) Node::of(value)->placed = true;
}

// Stops once `out` holds more than `limit` bytes: the caller cuts the text there.
void appendEscaped(std::string& out, std::string_view text, std::size_t limit) {
    out += '"';
    for (char c : text) {
        // Leaving here omits the closing quote, which does no harm: the text is already past the
        // limit, so description cuts it anyway.
        if (out.size() > limit) return;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Control characters become hex escapes, so a newline shows as \x0a and the
            // description stays on one line. Bytes from 0x80 up pass unchanged, which keeps UTF-8
            // readable.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += '"';
}

// Appends the description of `object`, descending no further once `out` exceeds `limit`.
void describe(const XPCObject& object, std::string& out, std::size_t limit) {
    if (out.size() > limit) return;
    out += "<";
    out += xpcTypeName(object.type());
    switch (object.type()) {
        case XPCType::null:
            break;
        case XPCType::boolean:
            out += object.boolValue() ? ": true" : ": false";
            break;
        case XPCType::int64:
            out += fmt::format(": {}", object.int64Value());
            break;
        case XPCType::uint64:
            out += fmt::format(": {}", object.uint64Value());
            break;
        case XPCType::float64:
            out += fmt::format(": {}", object.doubleValue());
            break;
        case XPCType::string:
            out += ": ";
            appendEscaped(out, object.stringValue(), limit);
            break;
        case XPCType::data:
            out += fmt::format(": {} bytes", object.dataValue().size());
            break;
        case XPCType::uuid:
            out += ": " + object.uuidValue().uuidString();
            break;
        case XPCType::date:
            out += ": " + object.dateValue().iso8601();
            break;
        case XPCType::endpoint:
            out += fmt::format(": fd {}", object.endpointDescriptor());
            break;
        case XPCType::array: {
            out += ": [";
            bool first = true;
            for (const auto& e : object.elements()) {
                // Ends the loop as well as the descent; otherwise a huge array would still add a
                // separator for each remaining element.
                if (out.size() > limit) return;
                if (!first) out += ", ";
                first = false;
                describe(e, out, limit);
            }
            out += "]";
            break;
        }
        case XPCType::dictionary: {
            out += ": {";
            bool first = true;
            for (const auto& [name, e] : object.entries()) {
                if (out.size() > limit) return;
                if (!first) out += ", ";
                first = false;
                appendEscaped(out, name, limit);
                out += ": ";
                describe(e, out, limit);
            }
            out += "}";
            break;
        }
    }
    out += ">";
}

}  // namespace

const std::vector<XPCObject>& XPCObject::elements() const {
    return arrayOf(*node_, "elements").elements;
}

// The reference is into the array's vector, so a later append may invalidate it. Copy the
// XPCObject to keep the element.
const XPCObject& XPCObject::at(std::size_t index) const {
    const auto& elements = arrayOf(*node_, "at").elements;
    if (index >= elements.size()) throw std::logic_error("XPCObject: array index out of range");
    return elements[index];
}

void XPCObject::append(XPCObject value) {
    auto& a = arrayOf(*node_, "append");
    refuseCycle(value, *node_);
    // Has to come before the move, which leaves value without a node to mark.
    notePlaced(value);
    a.elements.push_back(std::move(value));
}

void XPCObject::setAt(std::size_t index, XPCObject value) {
    auto& a = arrayOf(*node_, "setAt");
    // Replaces existing elements only: an index equal to the size throws and does not append.
    if (index >= a.elements.size()) throw std::logic_error("XPCObject: array index out of range");
    refuseCycle(value, *node_);
    notePlaced(value);
    a.elements[index] = std::move(value);
}

const std::vector<XPCObject::Entry>& XPCObject::entries() const {
    return dictionaryOf(*node_, "entries").entries;
}

// Returns another handle to the stored node, so filling a container obtained here changes the one
// in the dictionary. A missing name gives nullopt, which differs from a stored null object.
std::optional<XPCObject> XPCObject::get(std::string_view key) const {
    const auto& d = dictionaryOf(*node_, "get");
    auto it = d.index.find(cutAtNul(key));
    if (it == d.index.end()) return std::nullopt;
    return d.entries[it->second].second;
}

void XPCObject::set(std::string_view key, XPCObject value) {
    auto& d = dictionaryOf(*node_, "set");
    refuseCycle(value, *node_);
    notePlaced(value);
    // Cut before the lookup, so that names differing only after a NUL reach the same entry and
    // both members store the same key.
    key = cutAtNul(key);
    if (auto it = d.index.find(key); it != d.index.end()) {
        d.entries[it->second].second = std::move(value);
        return;
    }
    // The size before the insertion is the position the new entry is about to take.
    d.index.emplace(std::string(key), d.entries.size());
    d.entries.emplace_back(std::string(key), std::move(value));
}

bool XPCObject::remove(std::string_view key) {
    auto& d = dictionaryOf(*node_, "remove");
    auto it = d.index.find(cutAtNul(key));
    if (it == d.index.end()) return false;
    // Read before the erase below, which invalidates the iterator.
    std::size_t position = it->second;
    d.index.erase(it);
    // A removed container keeps its placed mark, as other containers may still hold it. A mark
    // that is no longer needed only costs later checks a walk.
    d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(position));
    // Later entries have moved down by one. With a, b, c at 0, 1, 2, removing b leaves c at 1, so
    // its index entry drops from 2 to 1. The pass covers the whole index, so removal takes time
    // linear in the count.
    for (auto& [name, index] : d.index)
        if (index > position) --index;
    return true;
}

// Containers are rebuilt from the leaves up through append and set. A container held in two places
// becomes two separate copies, so sharing inside the tree is not kept.
XPCObject XPCObject::deepCopy() const {
    switch (type()) {
        case XPCType::array: {
            XPCObject copy = array();
            for (const auto& e : elements()) copy.append(e.deepCopy());
            return copy;
        }
        case XPCType::dictionary: {
            XPCObject copy = dictionary();
            for (const auto& [name, e] : entries()) copy.set(name, e.deepCopy());
            return copy;
        }
        default:
            return *this;  // scalars never change; endpoints are shared
    }
}

bool operator==(const XPCObject& a, const XPCObject& b) {
    // Settles shared subtrees without walking them, and is the only way two endpoints compare
    // equal.
    if (a.isSameObject(b)) return true;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case XPCType::array:
            return a.elements() == b.elements();
        case XPCType::dictionary: {
            // Order does not matter: entries a, b equal entries b, a. Names are unique within a
            // dictionary, so equal counts and finding each name of a in b prove that the name sets
            // match.
            if (a.count() != b.count()) return false;
            for (const auto& [name, value] : a.entries()) {
                auto other = b.get(name);
                if (!other || !(value == *other)) return false;
            }
            return true;
        }
        case XPCType::float64: {
            // Bit for bit, so that a NaN equals itself and the two zeros differ, as after a round trip.
            double x = a.doubleValue(), y = b.doubleValue();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case XPCType::endpoint:
            return false;  // only the same object
        case XPCType::null:
            return true;
        case XPCType::boolean:
            return a.boolValue() == b.boolValue();
        case XPCType::int64:
            return a.int64Value() == b.int64Value();
        case XPCType::uint64:
            return a.uint64Value() == b.uint64Value();
        case XPCType::string:
            return a.stringValue() == b.stringValue();
        case XPCType::data:
            return a.dataValue() == b.dataValue();
        case XPCType::uuid:
            return a.uuidValue() == b.uuidValue();
        case XPCType::date: {
            // Compared by bits, under the same rule as float64 above.
            double x = a.dateValue().timeIntervalSinceReferenceDate();
            double y = b.dateValue().timeIntervalSinceReferenceDate();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
    }
    return false;
}

std::string XPCObject::description(std::size_t limit) const {
    std::string out;
    describe(*this, out, limit);
    if (out.size() <= limit) return out;
    // out is longer than limit here, so out[cut] exists. It is the first byte to be dropped; if it
    // continues a character, cut steps back to that character's first byte. With limit 10 and a
    // two-byte character at 9 and 10, cut becomes 9.
    std::size_t cut = limit;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    // The mark comes on top of the limit, so the result can be longer than limit by the length of
    // the mark.
    out += kXPCDescriptionCutMark;
    return out;
}

std::ostream& operator<<(std::ostream& out, const XPCObject& object) {
    return out << object.description();
}

}  // namespace kestovar
