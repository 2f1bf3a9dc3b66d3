/*
 * Wraps a coded domain list in a one-entry dictionary and takes it out again, stopping coding
 * exceptions here so that callers see a failure as an empty archive or a null pointer.
 */
#include "messaging/coder/DomainListArchive.h"

#include <exception>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "platform/log/Log.h"

namespace kestovar {

XPCObject archiveDomainList(const DomainList& list) {
    XPCObject archive = XPCObject::dictionary();
    try {
        // Encoding finishes before the entry is set, so a throw leaves the dictionary empty rather
        // than half filled.
        archive.set(kDomainListArchiveKey, XPCEncoder::encode(list));
    } catch (const std::exception& error) {
        plainLog(std::string("Error encoding DomainList to low-level object: ") + error.what());
    }
    return archive;
}

std::unique_ptr<DomainList> unarchiveDomainList(const XPCObject& archive) {
    // Only the XPC service's archive (a dictionary) carries a low-level object.
    if (!archive.is(XPCType::dictionary)) {
        plainLog("Decoder is not an NSXPCDecoder, unable to decode low-level object");
        return nullptr;
    }
    auto object = archive.get(kDomainListArchiveKey);
    if (!object || !object->is(XPCType::dictionary)) {
        plainLog("Unable to decode low-level object, not a dictionary");
        return nullptr;
    }
    std::unique_ptr<DomainList> list;
    try {
        // The decoding constructor runs inside the callback; if it throws, make_unique assigns
        // nothing and the handler below returns null.
        XPCDecoder::decodeWith(*object, [&](Decoder& decoder) { list = std::make_unique<DomainList>(decoder); });
    } catch (const std::exception& error) {
        plainLog(std::string("Unable to decode low-level object: ") + error.what());
        return nullptr;
    }
    return list;
}

}  // namespace kestovar
