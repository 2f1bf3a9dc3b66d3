#pragma once
// The state of the application's connection to the extension's service, and
// where the application finds the extension bundle it carries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/bundle/Bundle.h"

namespace kestovar {

class XPCConnection {
public:
    enum class Status : std::int64_t {
        stopped = 0,
        indeterminate = 1,
        unableToConnect = 2,
        running = 3,
        invalidated = 4,
        interrupted = 5,
    };

    // The extension bundle inside the application's own bundle, looked up once per
    // process. A damaged application bundle (no extension inside) ends the process.
    static const Bundle& extensionBundle();

    // The first visible entry of <applicationBundle>/Contents/Library/SystemExtensions, or
    // the message that explains why there is none.
    static std::variant<Bundle, std::string> locateExtensionBundle(const std::filesystem::path& applicationBundle);
};

// The case name: "stopped", "indeterminate", ...
std::string_view statusText(XPCConnection::Status status);
// Exactly one of the six case names; nothing for any other text.
std::optional<XPCConnection::Status> statusFromText(std::string_view text);

// Ends the process with `message` (logged as a fault and written to standard error).
[[noreturn]] void fatalError(const std::string& message);

}  // namespace kestovar
