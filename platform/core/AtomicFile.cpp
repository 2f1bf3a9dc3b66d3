#include "platform/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestovar {

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// Writers before this one used ".<name>.XXXXXX" from mkostemp; a writer killed
// mid-write left one behind each time.
bool isOldAtomicTemporary(const std::string& candidate, const std::string& prefix) {
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < candidate.size(); ++i) {
        char c = candidate[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

void removeOldAtomicTemporaries(const std::filesystem::path& path) {
    const std::string prefix = "." + path.filename().string() + ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isOldAtomicTemporary(name, prefix)) std::filesystem::remove(it->path(), ec);
        ec.clear();
    }
}

// Opens and locks the temporary file every writer of `path` goes through. The
// name is fixed, so that what a killed writer left is taken over by the next
// one. A writer that waited for the lock while the holder renamed the file
// away holds a file that is now `path` itself: it opens the name again.
int lockAtomicTemporary(const std::string& temp, mode_t mode) {
    for (;;) {
        // Read-only: closing it after the rename must not tell watchers the file was written.
        int fd = ::open(temp.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd < 0) return -1;
        int locked;
        do locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat held {}, named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::lstat(temp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino && S_ISREG(held.st_mode))
            return fd;
        int err = locked != 0 ? errno : 0;
        ::close(fd);
        if (err) {
            errno = err;
            return -1;
        }
    }
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                         std::error_code& error) {
    error.clear();
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    const std::string temp = (path.parent_path() / ("." + path.filename().string() + ".new")).string();
    const int lock = lockAtomicTemporary(temp, mode);
    if (lock < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    removeOldAtomicTemporaries(path);
    // Whatever mode a killed writer left, the owner may write it.
    int err = ::fchmod(lock, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    // Written through a descriptor of its own, closed before the rename.
    int fd = err ? -1 : ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) err = errno;
    if (!err && ::fchmod(fd, mode) != 0) err = errno;
    for (size_t done = 0; !err && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    // Still under the lock: a writer waiting for it finds the name gone and opens it anew.
    if (err) ::unlink(temp.c_str());
    ::close(lock);
    if (!err) return true;
    error = std::error_code(err, std::generic_category());
    return false;
}

namespace {

class FileKindCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code notRegularFileError() {
    static const FileKindCategory category;
    return std::error_code(1, category);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::error_code& error, size_t cap) {
    error.clear();
    // Non-blocking, so that opening a FIFO returns at once (and a terminal never
    // becomes ours); what it is gets checked on the open file, not the path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        error = std::error_code(errno, std::generic_category());
    else if (S_ISDIR(info.st_mode))
        error = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(info.st_mode))
        error = notRegularFileError();
    if (error) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::error_code(errno, std::generic_category());
            break;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > cap) {
            error = std::make_error_code(std::errc::file_too_large);
            break;
        }
    }
    ::close(fd);
    if (error) return std::nullopt;
    return bytes;
}

}  // namespace kestovar
