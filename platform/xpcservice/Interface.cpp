/*
 * Describes the methods a connection offers and tests argument and reply values against the types
 * each one permits. Both tests share one helper, and an Interface rejects duplicate names when it
 * is built.
 */
#include "platform/xpcservice/Interface.h"

#include <algorithm>
#include <stdexcept>

namespace kestovar::xpc {

namespace {

bool allows(const std::vector<XPCType>& types, const XPCObject& value) {
    // An empty list permits every type, whereas a list holding only null, the default for one-way
    // methods, permits null alone.
    return types.empty() || std::find(types.begin(), types.end(), value.type()) != types.end();
}

}  // namespace

Method Method::oneWay(std::string name, std::vector<XPCType> argumentTypes) {
    return Method{std::move(name), false, std::move(argumentTypes), {}};
}

Method Method::withReply(std::string name, std::vector<XPCType> argumentTypes,
                         std::vector<XPCType> replyTypes) {
    return Method{std::move(name), true, std::move(argumentTypes), std::move(replyTypes)};
}

bool Method::acceptsArgument(const XPCObject& argument) const {
    return allows(argumentTypes, argument);
}

bool Method::acceptsReply(const XPCObject& reply) const {
    return allows(replyTypes, reply);
}

Interface::Interface(std::string name, std::vector<Method> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {
    // Comparing every pair keeps names unique; method() returns the first match, so a second entry
    // of the same name could not be found.
    for (std::size_t i = 0; i < methods_.size(); ++i)
        for (std::size_t j = i + 1; j < methods_.size(); ++j)
            if (methods_[i].name == methods_[j].name)
                throw std::invalid_argument("xpc::Interface " + name_ + ": method " + methods_[i].name +
                                            " twice");
}

const Method* Interface::method(std::string_view name) const {
    for (const auto& m : methods_)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace kestovar::xpc
