#pragma once
// The methods one side of a service connection offers the other: each a name,
// whether it replies, and the XPC types its argument and reply may have. Both
// programs build the same interface; calls are checked against it on both
// sides (a caller's mistake throws, a peer's is answered with an error).
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xpc/XPCObject.h"

namespace kestovar::xpc {

struct Method {
    std::string name;
    bool hasReply = false;
    // The types the argument may have; empty: any. A method without argument takes null.
    std::vector<XPCType> argumentTypes;
    // The types the reply may have; empty: any.
    std::vector<XPCType> replyTypes;

    static Method oneWay(std::string name, std::vector<XPCType> argumentTypes = {XPCType::null});
    static Method withReply(std::string name, std::vector<XPCType> argumentTypes,
                            std::vector<XPCType> replyTypes);

    bool acceptsArgument(const XPCObject& argument) const;
    bool acceptsReply(const XPCObject& reply) const;
};

class Interface {
  public:
    Interface() = default;
    // Throws std::invalid_argument for two methods of one name.
    Interface(std::string name, std::vector<Method> methods);

    const std::string& name() const { return name_; }
    const std::vector<Method>& methods() const { return methods_; }
    // The method of that name, or null.
    const Method* method(std::string_view name) const;

  private:
    std::string name_;
    std::vector<Method> methods_;
};

}  // namespace kestovar::xpc
