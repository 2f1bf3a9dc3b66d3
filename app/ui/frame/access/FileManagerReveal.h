#pragma once
// Shows a file selected in its folder in the desktop's file manager. The path
// travels as a D-Bus argument (a file URI), never through a shell, so any path
// a process reports can be revealed as it is.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dbus/Connection.h"

namespace kestovar::ui {

class FileManagerReveal {
public:
    // Called on the main queue: no error, or why the file manager was not reached.
    using Done = std::function<void(std::optional<std::string> error)>;

    explicit FileManagerReveal(std::shared_ptr<dbus::Connection> sessionBus);

    // `path` must be absolute; a relative or empty one is refused (through `done`) without a call.
    void reveal(const std::string& path, Done done = nullptr) const;
    // The same on the user's session bus, connected for this one call (a reveal
    // is a rare click; a bus that restarted since the last one is found anew).
    static void revealOnSessionBus(const std::string& path, Done done = nullptr);

    // "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
    static std::string fileUri(const std::string& absolutePath);

private:
    std::shared_ptr<dbus::Connection> bus_;
};

}  // namespace kestovar::ui
