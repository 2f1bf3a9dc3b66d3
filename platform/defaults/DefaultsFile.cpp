/*
 * Loads and rewrites one JSON file that several processes may share. Both entry points go through
 * read(), which sorts the outcome into ok, missing, corrupt or unreadable. A plain load takes no
 * lock; when it meets a corrupt file it locks and reads again, while update keeps the lock from
 * its read to its write. The lock has to span that whole stretch, or two writers could start from
 * the same object and the later one would drop the earlier one's change.
 */
#include "platform/defaults/DefaultsFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/core/AtomicFile.h"
#include "platform/defaults/PlistJson.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& defaultsFileLog() {
    static const Logger logger("UserDefaults");
    return logger;
}

// Holds an exclusive flock on the lock file for its lifetime.
class FileLock {
public:
    // flock belongs to the open file description and each FileLock opens its own, so two of them
    // on one path exclude each other even inside one process. O_CLOEXEC keeps a program started by
    // exec from inheriting the descriptor and with it the lock.
    explicit FileLock(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // A signal can interrupt the wait, and that case is tried again; other errors leave the
        // object without a lock, which held() reports.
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

}  // namespace

DefaultsFile::DefaultsFile(std::filesystem::path path) : path_(std::move(path)) {
    // The lock is a file of its own because an atomic replace puts a new inode at path_, and a
    // lock on the old inode would no longer keep others out. += extends the name without adding a
    // separator: "a.json" gives "a.json.lock".
    lockPath_ = path_;
    lockPath_ += ".lock";
}

DefaultsFile::ReadResult DefaultsFile::read() const {
    ReadResult result;
    std::error_code error;
    // A defaults file is small; anything larger than this is not ours to load.
    auto bytes = readSmallFile(path_, error, 64 * 1024 * 1024);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) {
            result.status = ReadStatus::missing;
            result.object = nlohmann::json::object();
        } else {
            result.status = ReadStatus::unreadable;
            result.error = error.message();
        }
        return result;
    }
    // The parser itself keeps its nesting on the heap; containers beyond the
    // limit are left out as they are read, so that nothing which walks the
    // result recursively ever sees them, and the file counts as corrupt.
    bool tooDeep = false;
    // The parser reports depth 0 for the outermost container, so a container is dropped once
    // kMaxPlistJsonFileDepth others already enclose it.
    auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if ((event != Event::object_start && event != Event::array_start) ||
            static_cast<std::size_t>(depth) < kMaxPlistJsonFileDepth)
            return true;
        tooDeep = true;
        return false;
    };
    auto parsed = nlohmann::json::parse(*bytes, limitDepth, /*allow_exceptions=*/false);
    // A syntax error is reported ahead of excess depth. An empty file ends up here as well, since
    // empty text is not JSON.
    if (parsed.is_discarded() || tooDeep || !parsed.is_object()) {
        result.status = ReadStatus::corrupt;
        result.error = parsed.is_discarded() ? "not valid JSON"
                       : tooDeep             ? fmt::format("nested more than {} levels deep", kMaxPlistJsonFileDepth)
                                             : "not a JSON object";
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
        // rename replaces an existing target, so a free name is looked for first; a second corrupt
        // file within the same second gets "-1" after the time.
        if (!std::filesystem::exists(aside)) break;
    }
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        defaultsFileLog().error("Defaults file {} is corrupt ({}); kept as {}, starting empty", path_.string(), reason,
                    aside.string());
    } else {
        defaultsFileLog().error("Defaults file {} is corrupt ({}) and could not be moved aside: {}", path_.string(), reason,
                    std::strerror(errno));
    }
}

std::optional<nlohmann::json> DefaultsFile::load(const nlohmann::json& recovery) const {
    ReadResult first = read();
    // The explicit move matters: a member of a local is not moved implicitly on return, so the
    // whole object would be copied.
    if (first.status == ReadStatus::ok || first.status == ReadStatus::missing) return std::move(first.object);
    if (first.status == ReadStatus::unreadable) {
        defaultsFileLog().error("Cannot read defaults file {}: {}", path_.string(), first.error);
        return std::nullopt;
    }
    // Corrupt: look again under the lock, so that a writer's fresh file is never moved aside.
    FileLock lock(lockPath_);
    ReadResult again = read();
    switch (again.status) {
        case ReadStatus::ok:
        // Missing at this point can mean that another process has already moved the corrupt file
        // aside.
        case ReadStatus::missing: return std::move(again.object);
        case ReadStatus::unreadable:
            defaultsFileLog().error("Cannot read defaults file {}: {}", path_.string(), again.error);
            return std::nullopt;
        case ReadStatus::corrupt: break;
    }
    moveAside(again.error);
    // With nothing to recover no file is written, and the next load simply finds it missing.
    if (!recovery.is_object() || recovery.empty()) return nlohmann::json::object();
    writeAtomically(recovery);
    return recovery;
}

bool DefaultsFile::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        defaultsFileLog().error("Cannot create defaults directory {}: {}", path_.parent_path().string(), ec.message());
        return false;
    }
    return true;
}

bool DefaultsFile::writeAtomically(const nlohmann::json& object) const {
    std::error_code error;
    if (writeFileAtomically(path_, object.dump(2) + "\n", 0600, error)) return true;
    defaultsFileLog().error("Cannot write defaults file {}: {}", path_.string(), error.message());
    return false;
}

std::optional<nlohmann::json> DefaultsFile::update(const std::function<void(nlohmann::json&)>& edit,
                                                   const nlohmann::json& recovery) const {
    if (!ensureDirectory()) return std::nullopt;
    // The directory has to exist by now, because the lock file is created inside it.
    FileLock lock(lockPath_);
    if (!lock.held()) {
        defaultsFileLog().error("Cannot lock defaults file {}: {}", lockPath_.string(), std::strerror(errno));
        return std::nullopt;
    }
    ReadResult current = read();
    switch (current.status) {
        case ReadStatus::ok:
        case ReadStatus::missing: break;
        case ReadStatus::unreadable:
            // Writing now would replace values we could not see.
            defaultsFileLog().error("Cannot read defaults file {}: {}; not writing", path_.string(), current.error);
            return std::nullopt;
        case ReadStatus::corrupt:
            moveAside(current.error);
            current.object = recovery.is_object() ? recovery : nlohmann::json::object();
            break;
    }
    // The lock is held while edit runs, so an edit that calls update for the same path would wait
    // for itself forever.
    edit(current.object);
    if (!writeAtomically(current.object)) return std::nullopt;
    return std::move(current.object);
}

}  // namespace kestovar
