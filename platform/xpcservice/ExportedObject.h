#pragma once
// What one side of a service connection exports: an implementation for each
// method of the exported interface. Methods run on the connection's queue, one
// call at a time; a method may keep its Reply and answer later from any thread.
//
//     auto object = std::make_shared<ExportedObject>();
//     object->implement("getInfo:", [](const XPCObject&, Reply reply) { reply(info()); });
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcservice/Reply.h"

namespace kestovar::xpc {

class ExportedObject {
  public:
    using Implementation = std::function<void(const XPCObject& arguments, Reply reply)>;

    virtual ~ExportedObject() = default;

    // Set before the connection is resumed.
    void implement(std::string method, Implementation implementation);
    // The implementation of `method`, or null.
    const Implementation* implementation(std::string_view method) const;

  private:
    std::map<std::string, Implementation, std::less<>> implementations_;
};

}  // namespace kestovar::xpc
