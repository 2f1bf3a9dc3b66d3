#pragma once
// An endpoint of the extension's anonymous listener, carried through the XPC
// service as the reply of the model-sync endpoint request. Its archive form is
// a dictionary with the endpoint object under "endpoint"; only the XPC coder
// can write or read it (an endpoint means nothing to any other archive).
#include <memory>
#include <string>
#include <string_view>

#include "platform/coding/Coding.h"
#include "platform/xpc/XPCObject.h"

namespace kestovar {

class LLXPCListenerEndpoint {
  public:
    static constexpr std::string_view className = "LLXPCListenerEndpoint";
    static constexpr std::string_view endpointKey = "endpoint";
    static constexpr bool supportsSecureCoding = true;

    // `endpoint` is an endpoint object (std::invalid_argument otherwise).
    explicit LLXPCListenerEndpoint(XPCObject endpoint);
    LLXPCListenerEndpoint() = delete;

    // Decoding constructor: only from the XPC decoder, with an endpoint object under "endpoint";
    // throws DecodingError otherwise.
    explicit LLXPCListenerEndpoint(Decoder& decoder);
    // The same, giving no object instead of an error.
    static std::shared_ptr<LLXPCListenerEndpoint> decode(Decoder& decoder);
    // Writes the endpoint under "endpoint" when `encoder` is the XPC encoder; any other
    // encoder gets nothing.
    void encode(Encoder& encoder) const;

    // The archive form through the XPC coder, and back (no object for nil or a bad archive).
    XPCObject archived() const;
    static std::shared_ptr<LLXPCListenerEndpoint> fromArchive(const XPCObject& archive);

    const XPCObject& endpoint() const { return endpoint_; }
    std::string description() const;

  private:
    XPCObject endpoint_;
};

}  // namespace kestovar
