/*
 * Stores a list as JSON sealed into one block of bytes: a version byte, the nonce, then the
 * authenticated ciphertext. Reading and writing both get the key through key(), which asks the key
 * store until it has one and then keeps it. A read gives the whole list or the reason why it
 * cannot, not a part of the list.
 */
#include "app/domains/EncryptedDefaults.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace kestovar {
namespace {

// The format's first byte, so that a later format can tell the two apart.
constexpr std::uint8_t formatVersion = 1;

PlistData seal(const std::string& plain, const SecretKey& key) {
    // With a 24-byte nonce and a 16-byte tag, a text of 10 bytes makes 51 bytes.
    PlistData sealed(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    sealed[0] = formatVersion;
    std::uint8_t* nonce = sealed.data() + 1;
    // Every call needs a new nonce: using one twice with the same key would reveal how the two
    // texts relate.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.data());
    return sealed;
}

std::optional<std::string> open(const PlistData& sealed, const SecretKey& key) {
    constexpr size_t header = 1 + crypto_secretbox_NONCEBYTES;
    // The length has to be checked first, as the subtraction below would wrap around for a shorter
    // value. A value of exactly the minimum length holds an empty text.
    if (sealed.size() < header + crypto_secretbox_MACBYTES || sealed[0] != formatVersion) return std::nullopt;
    std::string plain(sealed.size() - header - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + header,
                                   sealed.size() - header, sealed.data() + 1, key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

EncryptedDefaults::EncryptedDefaults(std::string_view suite, std::shared_ptr<SecretKeyStore> keys)
    : defaults_(suite), keys_(std::move(keys)) {
    if (sodium_init() < 0) std::abort();  // no source of randomness: nothing may be encrypted
}

const std::optional<SecretKey>& EncryptedDefaults::key() {
    if (!keyFetched_) {
        auto outcome = keys_->loadOrCreate();
        // Asked after loadOrCreate(), because a store with a fallback settles its location only
        // there.
        keyLocation_ = keys_->location();
        key_ = outcome.key;
        keyError_ = outcome.error;
        // A failed fetch is tried again at the next use: the service may answer then.
        keyFetched_ = key_.has_value();
    }
    return key_;
}

EncryptedDefaults::ReadOutcome EncryptedDefaults::stringArray(std::string_view name) {
    ReadOutcome outcome;
    const auto stored = defaults_.object(name);
    if (!stored) return outcome;
    // A value exists from here on, so each early return reports it as unreadable; only the end of
    // the method sets found.
    outcome.status = ReadStatus::unreadable;
    const auto sealed = stored->dataValue();
    if (!sealed) {
        outcome.error = "the stored value is not encrypted data";
        return outcome;
    }
    const auto& k = key();
    if (!k) {
        outcome.error = "the key is not available: " + keyError_;
        return outcome;
    }
    const auto plain = open(*sealed, *k);
    if (!plain) {
        outcome.error = "the stored value does not open with the key kept in " + keyLocation_;
        return outcome;
    }
    // Parsing without exceptions: malformed text gives a discarded value, which is no array and so
    // ends as unreadable.
    const auto parsed = nlohmann::json::parse(*plain, nullptr, false);
    if (!parsed.is_array()) {
        outcome.error = "the stored value is not a list";
        return outcome;
    }
    for (const auto& element : parsed) {
        if (!element.is_string()) {
            outcome.error = "the stored list holds a value that is not a text";
            outcome.values.clear();
            return outcome;
        }
        outcome.values.push_back(element.get<std::string>());
    }
    outcome.status = ReadStatus::found;
    return outcome;
}

bool EncryptedDefaults::forget(std::string_view name) {
    // The key is tried once more, and given up only if it still cannot be had; a key that works is
    // kept for the other values.
    if (!key()) keys_->giveUpUnavailableKey();
    return defaults_.remove(name);
}

bool EncryptedDefaults::setStringArray(std::string_view name, const std::vector<std::string>& values,
                                       std::string* error) {
    const auto& k = key();
    if (!k) {
        if (error) *error = "the key is not available: " + keyError_;
        return false;
    }
    // Invalid UTF-8 is replaced instead of throwing, so such a text reads back changed.
    const std::string plain = nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!defaults_.set(name, PlistValue(seal(plain, *k)))) {
        if (error) *error = "the settings file could not be written";
        return false;
    }
    return true;
}

}  // namespace kestovar
