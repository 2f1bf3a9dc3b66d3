#include "platform/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                         std::error_code& error) {
    error.clear();
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; !err && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (!err) return true;
    ::unlink(temp.c_str());
    error = std::error_code(err, std::generic_category());
    return false;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::error_code& error, size_t cap) {
    error.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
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
