#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "app/domains/SecretKeyStore.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& serviceLog() {
    static const Logger log("DomainRepository");
    return log;
}

void writeMarker(const std::filesystem::path& marker) {
    std::error_code ec;
    if (std::filesystem::create_directories(marker.parent_path(), ec)) ::chmod(marker.parent_path().c_str(), 0700);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

ServiceSecretKeyStore::ServiceSecretKeyStore(std::shared_ptr<SecretServiceEntry> entry,
                                             std::optional<std::filesystem::path> keyFile)
    : entry_(std::move(entry)), keyFile_(std::move(keyFile)) {}

SecretKeyOutcome ServiceSecretKeyStore::store(const SecretKey& key, bool created) {
    SecretKeyOutcome outcome;
    const auto written = entry_->write(key);
    if (written.status != SecretServiceEntry::Status::found) {
        outcome.error = written.error;
        outcome.serviceUnavailable = written.status == SecretServiceEntry::Status::unavailable;
        return outcome;
    }
    outcome.key = key;
    outcome.created = created;
    return outcome;
}

SecretKeyOutcome ServiceSecretKeyStore::loadOrCreate() {
    SecretKeyOutcome outcome;
    const auto stored = entry_->read();
    switch (stored.status) {
        case SecretServiceEntry::Status::unavailable:
            outcome.error = stored.error;
            outcome.serviceUnavailable = true;
            return outcome;
        case SecretServiceEntry::Status::failed:
            outcome.error = stored.error;
            return outcome;
        case SecretServiceEntry::Status::found:
        case SecretServiceEntry::Status::absent:
            break;
    }
    std::string fileError;
    const std::optional<SecretKey> copy = keyFile_ ? FileSecretKeyStore::read(*keyFile_, &fileError) : std::nullopt;
    if (stored.status == SecretServiceEntry::Status::found) {
        SecretKey key{};
        if (stored.data.size() != key.size()) {
            outcome.error = "The secret service holds no usable key";
            return outcome;
        }
        std::copy(stored.data.begin(), stored.data.end(), key.begin());
        outcome.key = key;
        if (!copy) {
            // The service is where the key lives; no copy elsewhere to fall back on.
            if (keyFile_ && fileError.empty()) writeMarker(FileSecretKeyStore::serviceMarker(*keyFile_));
            return outcome;
        }
        if (*copy != key) {
            serviceLog().info("Moving the key kept in {} into the secret service", keyFile_->string());
            return store(*copy, false);
        }
        // The service gave back, in a later run, the key it was given: it keeps it for good.
        std::error_code ignored;
        writeMarker(FileSecretKeyStore::serviceMarker(*keyFile_));
        std::filesystem::remove(*keyFile_, ignored);
        return outcome;
    }
    // No key in the service: the file's, else a new one, kept in the file too
    // until the service gives it back in a later run.
    if (copy) return store(*copy, false);
    if (keyFile_ && fileError.empty()) {
        FileSecretKeyStore file(*keyFile_);
        // The service answers and holds no key: the one it held is gone for good.
        file.giveUpUnavailableKey();
        const auto made = file.loadOrCreate();
        if (made.key) return store(*made.key, made.created);
        serviceLog().error("The key of the encrypted settings has no copy outside the secret service: {}", made.error);
    }
    return store(randomSecretKey(), true);
}

}  // namespace kestovar
