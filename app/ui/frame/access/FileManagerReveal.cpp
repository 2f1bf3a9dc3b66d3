/*
 * Asks the desktop's file manager over D-Bus to show a file. The static entry opens a connection
 * and passes it to a temporary object, whose reveal checks the path, encodes it as a URI and sends
 * the call without waiting. Failures found before the call and the reply itself end in the same
 * wrapped callback, which logs an error and reports on the main queue.
 */
#include "app/ui/frame/access/FileManagerReveal.h"

#include "app/ui/frame/access/UniversalAccess.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar::ui {
namespace {

const Logger& fileManagerRevealLog() {
    static const Logger log("FileManagerReveal");
    return log;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

FileManagerReveal::FileManagerReveal(std::shared_ptr<dbus::Connection> sessionBus) : bus_(std::move(sessionBus)) {}

// Works on bytes, not characters: a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". The
// unsigned type keeps c >> 4 within 0 to 15, the range of the digit table.
std::string FileManagerReveal::fileUri(const std::string& absolutePath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    return uri;
}

namespace {

// Logs a failure and hands the outcome to `done` on the main queue.
FileManagerReveal::Done finisher(FileManagerReveal::Done done) {
    // An empty `done` is allowed; the error is still logged. The callback is queued even when
    // reveal refuses the path at once, so it does not run inside the caller's own call.
    return [done = std::move(done)](std::optional<std::string> error) {
        if (error) fileManagerRevealLog().error("Could not reveal the file: {}", *error);
        if (done) DispatchQueue::main()->async([done, error] { done(error); });
    };
}

}  // namespace

void FileManagerReveal::revealOnSessionBus(const std::string& path, Done done) {
    std::string error;
    auto bus = UniversalAccess::sessionBus(&error);
    if (!bus) {
        finisher(std::move(done))("no session bus: " + error);
        return;
    }
    // The connection lives until the answer came.
    FileManagerReveal(bus).reveal(path, [bus, done = std::move(done)](std::optional<std::string> outcome) {
        if (done) done(std::move(outcome));
    });
}

void FileManagerReveal::reveal(const std::string& path, Done done) const {
    auto finish = finisher(std::move(done));
    if (path.empty() || path.front() != '/') {
        finish("not an absolute path: \"" + path + "\"");
        return;
    }
    if (!bus_) {
        finish("no session bus");
        return;
    }
    dbus::MethodCall call{"org.freedesktop.FileManager1",
                          "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1",
                          "ShowItems",
                          {dbus::Value::list({dbus::Value::string(fileUri(path))}, "s"), dbus::Value::string("")}};
    // The answer arrives after reveal has returned, so the callback captures `finish` by value and
    // nothing of this object, which may be a temporary.
    bus_->callAsync(call, [finish](const dbus::Reply& reply) {
        if (reply.ok())
            finish(std::nullopt);
        else
            finish(reply.error->name + ": " + reply.error->message);
    });
}

}  // namespace kestovar::ui
