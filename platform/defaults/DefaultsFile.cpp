#include "platform/defaults/DefaultsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& log() {
    static const Logger logger("UserDefaults");
    return logger;
}

// Holds an exclusive flock on the lock file for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

DefaultsFile::DefaultsFile(std::filesystem::path path) : path_(std::move(path)) {
    lockPath_ = path_;
    lockPath_ += ".lock";
}

DefaultsFile::ReadResult DefaultsFile::read() const {
    ReadResult result;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            result.status = ReadStatus::missing;
            result.object = nlohmann::json::object();
        } else {
            result.status = ReadStatus::unreadable;
            result.error = std::strerror(errno);
        }
        return result;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.status = ReadStatus::unreadable;
            result.error = std::strerror(errno);
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        result.status = ReadStatus::corrupt;
        result.error = parsed.is_discarded() ? "not valid JSON" : "not a JSON object";
        return result;
    }
    result.status = ReadStatus::ok;
    result.object = std::move(parsed);
    return result;
}

void DefaultsFile::moveAside(const std::string& reason) const {
    std::filesystem::path aside;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        aside = path_;
        aside += ".corrupt-" + std::to_string(std::time(nullptr)) + (attempt ? "-" + std::to_string(attempt) : "");
        if (!std::filesystem::exists(aside)) break;
    }
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        log().error("Defaults file {} is corrupt ({}); kept as {}, starting empty", path_.string(), reason,
                    aside.string());
    } else {
        log().error("Defaults file {} is corrupt ({}) and could not be moved aside: {}", path_.string(), reason,
                    std::strerror(errno));
    }
}

std::optional<nlohmann::json> DefaultsFile::load(const nlohmann::json& recovery) const {
    ReadResult first = read();
    if (first.status == ReadStatus::ok || first.status == ReadStatus::missing) return std::move(first.object);
    if (first.status == ReadStatus::unreadable) {
        log().error("Cannot read defaults file {}: {}", path_.string(), first.error);
        return std::nullopt;
    }
    // Corrupt: look again under the lock, so that a writer's fresh file is never moved aside.
    FileLock lock(lockPath_);
    ReadResult again = read();
    switch (again.status) {
        case ReadStatus::ok:
        case ReadStatus::missing: return std::move(again.object);
        case ReadStatus::unreadable:
            log().error("Cannot read defaults file {}: {}", path_.string(), again.error);
            return std::nullopt;
        case ReadStatus::corrupt: break;
    }
    moveAside(again.error);
    if (!recovery.is_object() || recovery.empty()) return nlohmann::json::object();
    writeAtomically(recovery);
    return recovery;
}

bool DefaultsFile::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        log().error("Cannot create defaults directory {}: {}", path_.parent_path().string(), ec.message());
        return false;
    }
    return true;
}

bool DefaultsFile::writeAtomically(const nlohmann::json& object) const {
    std::string temp = (path_.parent_path() / ("." + path_.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        log().error("Cannot write defaults file {}: {}", path_.string(), std::strerror(errno));
        return false;
    }
    std::string bytes = object.dump(2) + "\n";
    int err = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path_.c_str()) != 0) err = errno;
    if (!err) return true;
    ::unlink(temp.c_str());
    log().error("Cannot write defaults file {}: {}", path_.string(), std::strerror(err));
    return false;
}

std::optional<nlohmann::json> DefaultsFile::update(const std::function<void(nlohmann::json&)>& edit,
                                                   const nlohmann::json& recovery) const {
    if (!ensureDirectory()) return std::nullopt;
    FileLock lock(lockPath_);
    if (!lock.held()) {
        log().error("Cannot lock defaults file {}: {}", lockPath_.string(), std::strerror(errno));
        return std::nullopt;
    }
    ReadResult current = read();
    switch (current.status) {
        case ReadStatus::ok:
        case ReadStatus::missing: break;
        case ReadStatus::unreadable:
            // Writing now would replace values we could not see.
            log().error("Cannot read defaults file {}: {}; not writing", path_.string(), current.error);
            return std::nullopt;
        case ReadStatus::corrupt:
            moveAside(current.error);
            current.object = recovery.is_object() ? recovery : nlohmann::json::object();
            break;
    }
    edit(current.object);
    if (!writeAtomically(current.object)) return std::nullopt;
    return std::move(current.object);
}

}  // namespace kestovar
