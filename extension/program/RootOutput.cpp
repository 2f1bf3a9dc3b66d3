#include "extension/program/RootOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestovar {
namespace {

// systemd names the journal stream it connected to standard output and error as "device:inode".
bool isJournalStream(const struct stat& st) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
    return S_ISSOCK(st.st_mode) && st.st_dev == static_cast<dev_t>(device) && st.st_ino == static_cast<ino_t>(inode);
}

// Opens the log for appending, keeping the last one aside when it grew too large.
int openRootLog(const std::filesystem::path& file, std::string& why) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kRootLogKeptBytes) {
        const auto old = file.string() + ".old";
        if (::rename(file.c_str(), old.c_str()) != 0) ::unlink(file.c_str());
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        why = "cannot open " + file.string() + ": " + std::strerror(errno);
        return -1;
    }
    // Only a plain file of ours, readable by nobody else, whatever was left at that name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        why = file.string() + " is not a plain file of root's";
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace

bool leadsToRootOnlyPlace(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (isJournalStream(st)) return true;
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

std::optional<std::string> keepOutputWithRoot(const std::filesystem::path& logFile) {
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    std::optional<std::string> problem;
    if (!leadsToRootOnlyPlace(STDOUT_FILENO) || !leadsToRootOnlyPlace(STDERR_FILENO)) {
        std::string why;
        int log = openRootLog(logFile, why);
        if (log < 0) {
            problem = why;
            log = nothing;
        }
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            if (log != nothing) ::close(log);
        }
    }
    if (nothing >= 0) ::close(nothing);
    return problem;
}

}  // namespace kestovar
