/*
 * Stores handlers by method name: registering a name again replaces its handler, and looking up an
 * unregistered name gives null.
 */
#include "platform/xpcservice/ExportedObject.h"

namespace kestovar::xpc {

void ExportedObject::implement(std::string method, Implementation implementation) {
    implementations_[std::move(method)] = std::move(implementation);
}

const ExportedObject::Implementation* ExportedObject::implementation(std::string_view method) const {
    auto it = implementations_.find(method);
    return it == implementations_.end() ? nullptr : &it->second;
}

}  // namespace kestovar::xpc
