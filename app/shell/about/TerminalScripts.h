#pragma once
// The About window's scripts run in a terminal window of the desktop's:
// "x-terminal-emulator -e <path>", the path one argument of its own and never
// part of a shell line, so that spaces, quotes, ";" or "$()" in it stay text.
// The uninstaller runs as root through pkexec, and only when it is the
// installed, root-owned copy that no user can have changed.
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestovar {

class TerminalScripts {
public:
    // Starts a program detached with these arguments; true when it started.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;
    static Starter detachedStarter();

    explicit TerminalScripts(Starter starter = detachedStarter()) : starter_(std::move(starter)) {}

    // Why this file may not run as root, or nothing when it may: a regular file (not a link)
    // owned by root and writable by nobody else, in folders that only root can change.
    static std::optional<std::string> uninstallerRefusal(const std::filesystem::path& path);

    // True when the terminal started; a refusal or a failure is logged.
    bool runDiagnostics(const std::filesystem::path& script) const;
    bool runUninstaller(const std::filesystem::path& script) const;

private:
    bool runInTerminal(const QStringList& command, const char* what) const;
    Starter starter_;
};

}  // namespace kestovar
