/*
 * Decides where the settings key is kept: the preferred store is asked first, the fallback only
 * when the preferred one reports its service as unavailable. Either store may be null, and
 * location_ names the one asked last.
 */
#include "app/domains/SecretKeyStore.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& keyLog() {
    static const Logger log("DomainRepository");
    return log;
}

}  // namespace

FallbackSecretKeyStore::FallbackSecretKeyStore(std::shared_ptr<SecretKeyStore> preferred,
                                               std::shared_ptr<SecretKeyStore> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback)) {
    location_ = preferred_ ? preferred_->location() : fallback_ ? fallback_->location() : "nowhere";
}

SecretKeyOutcome FallbackSecretKeyStore::loadOrCreate() {
    if (preferred_) {
        auto outcome = preferred_->loadOrCreate();
        // Other failures are returned as they are: a second key from the fallback could not open
        // what the first one sealed.
        if (!outcome.serviceUnavailable) {
            location_ = preferred_->location();
            return outcome;
        }
        keyLog().error("No secret service available ({})", outcome.error);
    }
    // Reported as unavailable too, so an outer store of the same kind could still go on to its own
    // fallback.
    if (!fallback_) return SecretKeyOutcome{std::nullopt, false, "No place to keep the key", true};
    location_ = fallback_->location();
    keyLog().error(
        "Keeping the key of the encrypted settings in the file {} (readable by this user only), not in a secret service",
        location_);
    return fallback_->loadOrCreate();
}

void FallbackSecretKeyStore::giveUpUnavailableKey() {
    if (preferred_) preferred_->giveUpUnavailableKey();
    if (fallback_) fallback_->giveUpUnavailableKey();
}

std::shared_ptr<SecretKeyStore> makeSecretKeyStore() {
    const auto file = FileSecretKeyStore::defaultFile();
    std::shared_ptr<SecretKeyStore> fallback;
    // Without a usable state folder there is no fallback, and the key can come from the secret
    // service only.
    if (file) fallback = std::make_shared<FileSecretKeyStore>(*file);
    std::shared_ptr<SecretKeyStore> preferred;
    if (KeychainSecretKeyStore::reachable()) {
        preferred = std::make_shared<KeychainSecretKeyStore>("local.kestovar.Kestovar", "EncryptedDefaultsKey", file);
    }
    return std::make_shared<FallbackSecretKeyStore>(std::move(preferred), std::move(fallback));
}

}  // namespace kestovar
