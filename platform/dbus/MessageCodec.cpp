/*
 * Converts between sd-bus messages and Value trees by recursion over the type codes. Reading peeks
 * at the next type, enters containers and calls itself until the message reports their end;
 * writing takes the type from the Value itself and opens and closes containers to match. Both
 * count depth from 0 at the entry points and refuse levels beyond kMaxDepth. The message holds the
 * current position, so a container has to be left again before the value after it is handled. An
 * error returns at once with containers still entered or open, so the message cannot simply be
 * continued.
 */
#include "platform/dbus/MessageCodec.h"

#include <cerrno>
#include <string>

namespace kestovar::dbus {

namespace {

// Nesting caps what a peer can make us recurse into; the bus itself caps at 64.
constexpr int kMaxDepth = 64;

int readAt(sd_bus_message* m, Value& value, int depth);

// sd-bus writes through an untyped pointer, so T has to be the exact C type for the type code: int
// for 'b', const char* for the string types.
template <typename T>
int readBasic(sd_bus_message* m, char type, T& out) {
    return sd_bus_message_read_basic(m, type, &out);
}

// Dictionaries are keyed by text here, so other key types are rendered: int32 5 becomes "5".
// toInt64 also covers unsigned keys up to its own maximum; toUInt64 then takes the larger ones.
std::string keyText(const Value& key) {
    if (const auto* text = key.text()) return *text;
    if (auto s = key.toInt64()) return std::to_string(*s);
    if (auto u = key.toUInt64()) return std::to_string(*u);
    if (auto b = key.toBool()) return *b ? "true" : "false";
    if (auto d = key.toDouble()) return std::to_string(*d);
    return "";
}

// Returns 1 even for an empty container, since 0 would tell the caller that there was no value at
// all.
int readContainer(sd_bus_message* m, char type, const char* contents, std::vector<Value>& items, int depth) {
    int r = sd_bus_message_enter_container(m, type, contents);
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    for (;;) {
        Value item;
        r = readAt(m, item, depth + 1);
        if (r < 0) return r;
        if (r == 0) break;
        items.push_back(std::move(item));
    }
    // sd-bus refuses to leave a container that still has unread elements, so the loop above runs
    // until readAt reports the end.
    r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}

int readAt(sd_bus_message* m, Value& value, int depth) {
    if (depth > kMaxDepth) return -EBADMSG;
    char type = 0;
    const char* contents = nullptr;
    // For containers, contents is the signature inside: "s" for as, "{sv}" for a{sv}. A result of
    // 0 means that the message or the current container has ended.
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    switch (type) {
        case 'y': { std::uint8_t v; r = readBasic(m, type, v); value = Value::byte(v); break; }
        case 'b': { int v; r = readBasic(m, type, v); value = Value::boolean(v != 0); break; }
        case 'n': { std::int16_t v; r = readBasic(m, type, v); value = Value::int16(v); break; }
        case 'q': { std::uint16_t v; r = readBasic(m, type, v); value = Value::uint16(v); break; }
        case 'i': { std::int32_t v; r = readBasic(m, type, v); value = Value::int32(v); break; }
        case 'u': { std::uint32_t v; r = readBasic(m, type, v); value = Value::uint32(v); break; }
        case 'x': { std::int64_t v; r = readBasic(m, type, v); value = Value::int64(v); break; }
        case 't': { std::uint64_t v; r = readBasic(m, type, v); value = Value::uint64(v); break; }
        case 'd': { double v; r = readBasic(m, type, v); value = Value::number(v); break; }
        case 's': case 'o': case 'g': {
            const char* v = nullptr;
            r = readBasic(m, type, v);
            std::string text = v ? v : "";
            value = type == 's' ? Value::string(std::move(text))
                    : type == 'o' ? Value::objectPath(std::move(text))
                                  : Value::signatureText(std::move(text));
            break;
        }
        case 'h':  // descriptors are not taken from peers
            r = sd_bus_message_skip(m, "h");
            // The descriptor still counts as a value read, but one of no kind, which appendAt
            // refuses to write.
            value = Value();
            break;
        // The wrapper leaves no trace: a variant holding int32 5 reads as a plain int32 5. It does
        // use up one level of depth.
        case 'v': {
            r = sd_bus_message_enter_container(m, 'v', contents);
            if (r <= 0) return r < 0 ? r : -EBADMSG;
            r = readAt(m, value, depth + 1);
            if (r < 0) return r;
            r = sd_bus_message_exit_container(m);
            break;
        }
        case 'r': {
            std::vector<Value> fields;
            r = readContainer(m, 'r', contents, fields, depth);
            value = Value::structure(std::move(fields));
            break;
        }
        case 'a': {
            std::string element = contents ? contents : "";
            if (element == "y") {
                const void* data = nullptr;
                std::size_t size = 0;
                // Byte arrays are taken in one piece instead of one Value per byte. The data
                // points into the message, so it is copied, and size counts only when the read
                // succeeded.
                r = sd_bus_message_read_array(m, 'y', &data, &size);
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                value = Value::bytes(Bytes(bytes, bytes + (r >= 0 ? size : 0)));
                break;
            }
            if (!element.empty() && element.front() == '{') {
                r = sd_bus_message_enter_container(m, 'a', contents);
                if (r <= 0) return r < 0 ? r : -EBADMSG;
                Value dict = Value::dict({});
                // Drops the braces: "{sv}" has 4 characters, so substr(1, 2) gives "sv".
                const std::string entry = element.substr(1, element.size() - 2);
                for (;;) {
                    r = sd_bus_message_enter_container(m, 'e', entry.c_str());
                    if (r < 0) return r;
                    if (r == 0) break;
                    Value key, item;
                    // The entry has already been entered, so a missing key or value means a
                    // malformed message, not the end of the array.
                    if ((r = readAt(m, key, depth + 1)) <= 0) return r < 0 ? r : -EBADMSG;
                    if ((r = readAt(m, item, depth + 1)) <= 0) return r < 0 ? r : -EBADMSG;
                    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
                    dict.insert(keyText(key), std::move(item));
                }
                r = sd_bus_message_exit_container(m);
                value = std::move(dict);
                break;
            }
            std::vector<Value> items;
            r = readContainer(m, 'a', contents, items, depth);
            // The element signature is kept with the list so that an empty one can still be
            // written with its type.
            value = Value::list(std::move(items), element);
            break;
        }
        default:
            return -EBADMSG;
    }
    // Any other success becomes 1, because callers take 0 for the end of the message or container.
    return r < 0 ? r : 1;
}

int appendAt(sd_bus_message* m, const Value& value, int depth);

int appendVariant(sd_bus_message* m, const Value& value, int depth) {
    const std::string signature = value.signature();
    int r = sd_bus_message_open_container(m, 'v', signature.c_str());
    if (r < 0) return r;
    if ((r = appendAt(m, value, depth + 1)) < 0) return r;
    return sd_bus_message_close_container(m);
}

int appendAt(sd_bus_message* m, const Value& value, int depth) {
    if (depth > kMaxDepth) return -EINVAL;
    switch (value.kind()) {
        case Value::Kind::none: return -EINVAL;
        case Value::Kind::boolean: {
            int v = *value.toBool() ? 1 : 0;
            return sd_bus_message_append_basic(m, 'b', &v);
        }
        case Value::Kind::signedInteger: {
            // Value::int16 and Value::int32 widened their argument to 64 bits, so narrowing it
            // again by the type code loses nothing.
            const std::int64_t v = *value.toInt64();
            switch (value.typeCode()) {
                case 'n': { std::int16_t x = static_cast<std::int16_t>(v); return sd_bus_message_append_basic(m, 'n', &x); }
                case 'i': { std::int32_t x = static_cast<std::int32_t>(v); return sd_bus_message_append_basic(m, 'i', &x); }
                default: return sd_bus_message_append_basic(m, 'x', &v);
            }
        }
        case Value::Kind::unsignedInteger: {
            const std::uint64_t v = *value.toUInt64();
            switch (value.typeCode()) {
                case 'y': { std::uint8_t x = static_cast<std::uint8_t>(v); return sd_bus_message_append_basic(m, 'y', &x); }
                case 'q': { std::uint16_t x = static_cast<std::uint16_t>(v); return sd_bus_message_append_basic(m, 'q', &x); }
                case 'u': { std::uint32_t x = static_cast<std::uint32_t>(v); return sd_bus_message_append_basic(m, 'u', &x); }
                default: return sd_bus_message_append_basic(m, 't', &v);
            }
        }
        case Value::Kind::number: {
            const double v = *value.toDouble();
            return sd_bus_message_append_basic(m, 'd', &v);
        }
        // For string types sd-bus takes the character pointer itself, not the address of a
        // variable as for the numbers above.
        case Value::Kind::text: return sd_bus_message_append_basic(m, value.typeCode(), value.text()->c_str());
        case Value::Kind::bytes: return sd_bus_message_append_array(m, 'y', value.bytes()->data(), value.bytes()->size());
        case Value::Kind::list: {
            const bool isStruct = value.typeCode() == 'r';
            std::string contents = value.signature();
            // sd-bus wants only the signature inside the container: "(si)" becomes "si" and "as"
            // becomes "s".
            contents = isStruct ? contents.substr(1, contents.size() - 2) : contents.substr(1);
            int r = sd_bus_message_open_container(m, isStruct ? 'r' : 'a', contents.c_str());
            if (r < 0) return r;
            for (const auto& item : *value.items()) {
                if (!isStruct && contents == "v") {
                    r = appendVariant(m, item, depth);
                } else {
                    // A struct's signature is built from its fields and so fits them by
                    // construction; an array declares its element type separately, so each item is
                    // checked against it.
                    if (!isStruct && item.signature() != contents) return -EINVAL;
                    r = appendAt(m, item, depth + 1);
                }
                if (r < 0) return r;
            }
            return sd_bus_message_close_container(m);
        }
        case Value::Kind::dict: {
            // Written as a{sv} whatever types the dictionary had when read: an a{us} entry with
            // key 7 goes out with the string key "7" and its value in a variant.
            int r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r < 0) return r;
            const auto& keys = value.keys();
            const auto& items = *value.items();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
                if ((r = sd_bus_message_append_basic(m, 's', keys[i].c_str())) < 0) return r;
                if ((r = appendVariant(m, items[i], depth)) < 0) return r;
                if ((r = sd_bus_message_close_container(m)) < 0) return r;
            }
            return sd_bus_message_close_container(m);
        }
    }
    return -EINVAL;
}

}  // namespace

int readValue(sd_bus_message* message, Value& value) { return readAt(message, value, 0); }

// Returns 0 once the end is reached, which is the success result; on an error the values read
// before it stay in the vector.
int readAll(sd_bus_message* message, std::vector<Value>& values) {
    for (;;) {
        Value value;
        int r = readValue(message, value);
        if (r <= 0) return r;
        values.push_back(std::move(value));
    }
}

int appendValue(sd_bus_message* message, const Value& value) { return appendAt(message, value, 0); }

}  // namespace kestovar::dbus
