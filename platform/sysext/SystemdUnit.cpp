/*
 * Puts a program under systemd's control by composing a unit file, writing it and driving
 * systemctl as a child process. Each systemctl call passes through run(), which turns the exit
 * status from runAndWait() into nothing on success or into a message naming the failed call.
 * Installing and removing are short chains of such calls whose order matters, since systemd acts
 * on the unit it last loaded. No state is kept between calls: whether there is something to remove
 * is read from the unit file's presence.
 */
#include "platform/sysext/SystemdUnit.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/process/Spawn.h"
#include "platform/sysext/RunMode.h"

namespace kestovar {

int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, std::string* why,
               std::string* said) {
    std::error_code ec;
    // The child is left for the waitpid below; if something else collected it first, its exit
    // status would be lost.
    SpawnOptions options{arguments, /*reap=*/false};
    // A file in memory rather than a pipe: a program the child leaves running may hold it
    // open, and a long message never blocks the child on a full pipe.
    struct Errors {
        int fd = -1;
        ~Errors() {
            if (fd >= 0) ::close(fd);
        }
    } errors;
    // Without `said`, or when the memory file cannot be made, the descriptor stays -1 and the
    // copying loop further down is skipped.
    if (said) {
        said->clear();
        errors.fd = ::memfd_create("kestovar-stderr", MFD_CLOEXEC);
        options.standardError = errors.fd;
    }
    const pid_t pid = spawnDetached(program, options, ec);
    if (pid < 0) {
        if (why) *why = "cannot run " + program.string() + ": " + ec.message();
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (why) *why = "lost " + program.string();
            return -1;
        }
    }
    // What it wrote still reaches our standard error, as it would have without the capture.
    char text[4096];
    // pread carries its own offset, so it does not move the file position that the child's
    // descriptor may share.
    for (off_t offset = 0; errors.fd >= 0;) {
        const ssize_t length = ::pread(errors.fd, text, sizeof text, offset);
        if (length <= 0) break;
        // Only the first block is kept: of 5000 bytes read in full blocks, `said` gets 4096 while
        // all 5000 are passed on.
        if (offset == 0) said->assign(text, static_cast<std::size_t>(length));
        for (ssize_t written = 0; written < length;) {
            const ssize_t n = ::write(STDERR_FILENO, text + written, static_cast<std::size_t>(length - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        offset += length;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (why) *why = program.string() + " ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

std::string SystemdUnit::text(const std::filesystem::path& program, uid_t filterUser) {
    // The program is quoted for systemd's own word splitting (no shell is involved).
    std::string quoted = "\"";
    // For example, /opt/a b/50%x becomes "/opt/a b/50%%x": the quotes keep the space inside one
    // word and the doubled sign stands for a literal one.
    for (char c : program.string()) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // systemd's specifier escape
        quoted += c;
    }
    quoted += "\"";
    return "[Unit]\n"
           "Description=Kestovar filter\n"
           "After=network-pre.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + quoted + "\n"
           "Environment=" + std::string(kRunModeVariable) + "=system\n"
           "Environment=KESTOVAR_FILTER_USER=" + std::to_string(filterUser) + "\n"
           "Restart=on-failure\n"
           "TimeoutStopSec=10\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::optional<std::string> SystemdUnit::run(std::initializer_list<std::string> arguments) const {
    std::string why;
    const int status = runAndWait(systemctl, std::vector<std::string>(arguments), &why);
    if (status == 0) return std::nullopt;
    std::string call = "systemctl";
    for (const auto& argument : arguments) call += " " + argument;
    return call + (why.empty() ? " failed with status " + std::to_string(status) : ": " + why);
}

std::optional<std::string> SystemdUnit::installAndStart(const std::filesystem::path& program, uid_t filterUser,
                                                        bool restart) const {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (!writeFileAtomically(file(), text(program, filterUser), 0644, ec))
        return "cannot write " + file().string() + ": " + ec.message();
    // systemd must reload before it can enable or start the text just written. The first failure
    // ends the chain and leaves the file in place.
    if (auto error = run({"daemon-reload"})) return error;
    if (auto error = run({"enable", name})) return error;
    return run({restart ? "restart" : "start", name});
}

std::optional<std::string> SystemdUnit::stopAndRemove() const {
    std::error_code ec;
    if (!std::filesystem::exists(file(), ec)) return std::nullopt;
    // A failure here is held back, so that the file is still removed and systemd reloaded; it is
    // returned only if those steps succeed.
    auto stopped = run({"disable", "--now", name});
    std::filesystem::remove(file(), ec);
    if (ec) return "cannot remove " + file().string() + ": " + ec.message();
    if (auto error = run({"daemon-reload"})) return error;
    return stopped;
}

}  // namespace kestovar
