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

// Opens the log for appending. It is set aside only by the program that holds the one-instance
// lock (setAsideLargeRootLog): a start that is refused must not move the running program's log.
int openRootLog(const std::filesystem::path& file, std::string& why) {
    struct stat st {};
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
    // A file that others may read, or that has another name, would show them every flow.
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0 && st.st_nlink == 1;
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
            // Said where the start was made, before its output leaves it: the lines after go to the system log.
            const std::string line = "The filter program cannot keep its log: " + why + "; it logs to the system log\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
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

bool setAsideLargeRootLog(const std::filesystem::path& logFile, long long limit, std::initializer_list<int> output) {
    struct stat out {}, onDisk {};
    if (output.size() == 0 || ::fstat(*output.begin(), &out) != 0 || ::lstat(logFile.c_str(), &onDisk) != 0) return false;
    // Only the log this program writes, and only when it grew too large.
    if (out.st_dev != onDisk.st_dev || out.st_ino != onDisk.st_ino || onDisk.st_size <= limit) return false;
    const auto old = logFile.string() + ".old";
    if (::rename(logFile.c_str(), old.c_str()) != 0) return false;
    std::string why;
    const int log = openRootLog(logFile, why);
    if (log < 0) return true;  // it writes on into the set-aside log: nothing is lost
    std::fflush(nullptr);
    // Each line is one write: one that runs meanwhile lands whole in the old log or in the new one.
    for (const int fd : output) ::dup2(log, fd);
    ::close(log);
    return true;
}

}  // namespace kestovar
