/*
 * Keeps the key as raw bytes in a file that only its owner may access. loadOrCreate() reads that
 * file and makes a new key only when there is neither a file nor a marker that the secret service
 * holds the key. An empty error after read() is what tells a missing file from an unusable one, so
 * every other failure there has to set a text. A new key gets its final name only after it is
 * completely written and synced.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/domains/SecretKeyStore.h"

namespace kestovar {
namespace {

std::string lastError(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

std::optional<std::filesystem::path> home() {
    // A relative HOME is passed over, since the key's place would then change with the working
    // directory; the account database is asked next.
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
    if (const passwd* account = getpwuid(getuid()); account && account->pw_dir && *account->pw_dir == '/')
        return std::filesystem::path(account->pw_dir);
    return std::nullopt;
}

bool makeFolder(const std::filesystem::path& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = "Unable to create " + folder.string() + ": " + ec.message();
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    return true;
}

}  // namespace

SecretKey randomSecretKey() {
    // Repeated calls are fine: sodium_init() returns 1 when it has already run, and only a
    // negative result is a failure.
    if (sodium_init() < 0) std::abort();  // no source of randomness: nothing may be encrypted
    SecretKey key;
    randombytes_buf(key.data(), key.size());
    return key;
}

FileSecretKeyStore::FileSecretKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::filesystem::path> FileSecretKeyStore::defaultFile() {
    std::filesystem::path folder;
    // The first absolute path wins and relative ones are skipped: with only XDG_STATE_HOME=/x set,
    // the file is /x/kestovar/private-settings.key.
    if (const char* state = std::getenv("KESTOVAR_STATE_DIR"); state && *state == '/') {
        folder = state;
    } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        folder = std::filesystem::path(xdg) / "kestovar";
    } else if (auto h = home()) {
        folder = *h / ".local" / "state" / "kestovar";
    } else {
        return std::nullopt;
    }
    return folder / "private-settings.key";
}

std::optional<SecretKey> FileSecretKeyStore::read(const std::filesystem::path& file, std::string* error) {
    // With O_NOFOLLOW a symbolic link in the file's place fails to open and counts as an error,
    // not as a missing file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file leaves the error empty, which lets loadOrCreate() go on to make a
        // key.
        if (errno != ENOENT) *error = lastError("Unable to open", file);
        return std::nullopt;
    }
    struct stat info {};
    SecretKey key{};
    ssize_t got = -1;
    // Checks and read use the same descriptor, so they concern the same file even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, key.data(), key.size());
    ::close(fd);
    // The read stops at the key's length, so a longer file shows only in st_size; a file that is
    // not regular leaves got at -1.
    if (got != static_cast<ssize_t>(key.size()) || info.st_size != static_cast<off_t>(key.size())) {
        *error = "Key file " + file.string() + " is not a key";
        return std::nullopt;
    }
    // The mask covers the group's and others' rights: mode 0600 passes, 0640 does not.
    if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
        *error = "Key file " + file.string() + " is open to other users";
        return std::nullopt;
    }
    return key;
}

std::filesystem::path FileSecretKeyStore::serviceMarker(const std::filesystem::path& file) {
    return file.string() + ".in-secret-service";
}

void FileSecretKeyStore::giveUpUnavailableKey() {
    std::error_code ignored;
    // Without the marker the next loadOrCreate() may make a new key; a marker that was not there
    // is no error.
    std::filesystem::remove(serviceMarker(file_), ignored);
}

SecretKeyOutcome FileSecretKeyStore::loadOrCreate() {
    SecretKeyOutcome outcome;
    if (auto key = read(file_, &outcome.error)) {
        outcome.key = key;
        return outcome;
    }
    if (!outcome.error.empty()) return outcome;  // a file is there but unusable: it is not replaced
    std::error_code ignored;
    // A new key made here could not open values sealed with the one in the service.
    if (std::filesystem::exists(serviceMarker(file_), ignored)) {
        outcome.error = "The key is kept in the secret service, which does not answer now";
        return outcome;
    }
    if (!makeFolder(file_.parent_path(), &outcome.error)) return outcome;
    const SecretKey key = randomSecretKey();
    // Written under a temporary name and linked into place, so that a key
    // file is never seen half written and an existing one is never replaced.
    const auto temporary = file_.string() + ".new";
    ::unlink(temporary.c_str());
    // The mode is given at creation, so the file is at no moment open to others.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        outcome.error = lastError("Unable to create", temporary);
        return outcome;
    }
    // A short write counts as a failure, and the sync comes before the link so that the final name
    // does not point to data still unwritten.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the name exists, where a rename would replace another process's key.
    if (!written || ::link(temporary.c_str(), file_.c_str()) != 0) {
        outcome.error = lastError("Unable to store the key in", file_);
        ::unlink(temporary.c_str());
        // Another process may have made it meanwhile: that one is the key.
        std::string again;
        // Replaces the whole outcome, which drops the error just set and leaves created false, as
        // this call did not make the key.
        if (auto existing = read(file_, &again)) outcome = SecretKeyOutcome{existing, false, {}};
        return outcome;
    }
    ::unlink(temporary.c_str());
    outcome.key = key;
    outcome.created = true;
    return outcome;
}

}  // namespace kestovar
