/*
 * Carries one XPC endpoint object to and from a dictionary archive. On the way out, encode() finds
 * the dictionary the XPC encoder is filling and stores the object in it; on the way in, the
 * decoding constructor checks each layer before it takes the object back. decode() and
 * fromArchive() turn a decoding failure into a null pointer, so their callers test the result
 * instead of catching.
 */
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"

#include <stdexcept>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"

namespace kestovar {

namespace {

// The dictionary a keyed container of `encoder` writes into. The coder's containers take
// scalars and records only, so the endpoint object is placed into that dictionary directly.
XPCObject keyedDictionary(XPCEncoder& encoder) {
    // Called for its effect alone. The lookups below dereference what they find without a check,
    // so the container has to exist before them.
    encoder.container();
    if (auto* entry = dynamic_cast<XPCDictionaryReferencingEncoder*>(&encoder))
        return *entry->xpcDictionary().get(entry->key().stringValue());
    if (auto* element = dynamic_cast<XPCArrayReferencingEncoder*>(&encoder))
        return element->xpcArray().at(static_cast<std::size_t>(element->index()));
    // Neither a dictionary entry nor an array element, so the endpoint goes into the root of the
    // archive.
    return *encoder.topLevelContainer();
}

}  // namespace

LLXPCListenerEndpoint::LLXPCListenerEndpoint(XPCObject endpoint) : endpoint_(std::move(endpoint)) {
    // Tests the member, since the parameter has already been moved from; the throw means no
    // instance ever holds another kind of object.
    if (!endpoint_.is(XPCType::endpoint))
        throw std::invalid_argument("LLXPCListenerEndpoint needs an endpoint object");
}

LLXPCListenerEndpoint::LLXPCListenerEndpoint(Decoder& decoder) {
    auto* xpc = dynamic_cast<XPCDecoder*>(&decoder);
    if (!xpc)
        throw DecodingError::dataCorrupted(
            {decoder.codingPath(), "LLXPCListenerEndpoint decodes only from an XPC coder"});
    // Reads the raw message instead of a keyed container, the counterpart of the direct write in
    // encode().
    const XPCObject& archive = xpc->underlyingMessage();
    if (!archive.is(XPCType::dictionary))
        throw DecodingError::dataCorrupted(
            {decoder.codingPath(), "Did not find xpc dictionary in keyed container"});
    auto endpoint = archive.get(endpointKey);
    if (!endpoint)
        throw DecodingError::keyNotFound(CodingKey(std::string(endpointKey)),
                                         {decoder.codingPath(), "No endpoint in the archive"});
    if (!endpoint->is(XPCType::endpoint))
        throw DecodingError::typeMismatch(std::string(className),
                                          {decoder.codingPath(), "Not an endpoint object"});
    endpoint_ = *endpoint;
}

std::shared_ptr<LLXPCListenerEndpoint> LLXPCListenerEndpoint::decode(Decoder& decoder) {
    // Only DecodingError becomes null; any other exception still reaches the caller.
    try {
        return std::make_shared<LLXPCListenerEndpoint>(decoder);
    } catch (const DecodingError&) {
        return nullptr;
    }
}

void LLXPCListenerEndpoint::encode(Encoder& encoder) const {
    auto* xpc = dynamic_cast<XPCEncoder*>(&encoder);
    if (!xpc) return;
    // The dictionary comes back by value, so this write reaches the archive only because copies of
    // an XPCObject refer to the same dictionary.
    keyedDictionary(*xpc).set(endpointKey, endpoint_);
}

XPCObject LLXPCListenerEndpoint::archived() const {
    return XPCEncoder::encode(*this);
}

std::shared_ptr<LLXPCListenerEndpoint> LLXPCListenerEndpoint::fromArchive(const XPCObject& archive) {
    if (archive.isNull()) return nullptr;
    auto decoder = std::make_shared<XPCDecoder>(archive);
    return decode(*decoder);
}

std::string LLXPCListenerEndpoint::description() const {
    return "<" + std::string(className) + ": " + endpoint_.description() + ">";
}

}  // namespace kestovar
