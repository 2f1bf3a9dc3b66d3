/*
 * Starts scripts in a terminal through a replaceable starter function. Diagnostics are passed on
 * directly, while the uninstaller runs through pkexec and must first pass uninstallerRefusal,
 * which looks at the file and every folder above it. Both end in runInTerminal, whose result tells
 * only whether the terminal started, not how the script ended.
 */
#include "app/shell/about/TerminalScripts.h"

#include <sys/stat.h>

#include <QProcess>

#include "platform/log/Log.h"

namespace kestovar {

namespace {

const Logger& terminalScriptsLog() {
    static const Logger log("AboutWindowController");
    return log;
}

// Only root may change the entry: a folder writable by others is safe only with the sticky bit,
// which keeps them from renaming or removing root's entries in it.
std::optional<std::string> rootOnlyFolderRefusal(const std::filesystem::path& folder) {
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in place of a folder is refused by the next
    // test.
    if (::lstat(folder.c_str(), &status) != 0) return "its folder " + folder.string() + " cannot be read";
    if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
    if (status.st_uid != 0) return "its folder " + folder.string() + " is not root's";
    // For a folder owned by root, mode 0775 is refused, while 1777 passes thanks to its sticky
    // bit.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return "others may change its folder " + folder.string();
    return std::nullopt;
}

}  // namespace

TerminalScripts::Starter TerminalScripts::detachedStarter() {
    return [](const QString& program, const QStringList& arguments) {
        // A detached process is independent of this one, so the script can go on after the
        // application quits.
        return QProcess::startDetached(program, arguments);
    };
}

// Returns the reason for refusing, worded to fit the log message in runUninstaller, or nothing
// when the script may run.
std::optional<std::string> TerminalScripts::uninstallerRefusal(const std::filesystem::path& path) {
    if (!path.is_absolute()) return "it is not an absolute path";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "it does not exist";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (status.st_uid != 0) return "it is not owned by root";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may change it";
    // Climbs from the script's folder to the root, both included: for /a/b/script it looks at
    // /a/b, /a and /. The root is its own parent, so the loop has to stop there, and the absolute
    // path required above makes sure it gets there.
    for (auto folder = path.parent_path();; folder = folder.parent_path()) {
        if (auto refusal = rootOnlyFolderRefusal(folder)) return refusal;
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

bool TerminalScripts::runDiagnostics(const std::filesystem::path& script) const {
    return runInTerminal({QString::fromStdString(script.string())}, "diagnostics");
}

bool TerminalScripts::runUninstaller(const std::filesystem::path& script) const {
    if (auto refusal = uninstallerRefusal(script)) {
        terminalScriptsLog().error("Refused to run the uninstaller {} as root: {}; uninstalling needs the installed package",
                                   script.string(), *refusal);
        return false;
    }
    return runInTerminal({QStringLiteral("pkexec"), QString::fromStdString(script.string())}, "uninstall");
}

bool TerminalScripts::runInTerminal(const QStringList& command, const char* what) const {
    // What follows "-e" is the command for the terminal to run: the script alone, or pkexec and
    // then the script.
    if (starter_(QStringLiteral("x-terminal-emulator"), QStringList{QStringLiteral("-e")} + command)) return true;
    // The script is the last element in both forms of the command, so the message names it and not
    // pkexec.
    terminalScriptsLog().error("Error executing {} script {}: x-terminal-emulator did not start", what,
                               command.last().toStdString());
    return false;
}

}  // namespace kestovar
