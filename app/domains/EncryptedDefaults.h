#pragma once
// Lists of texts kept encrypted in a user-defaults suite: each value is
// sealed with one key (XSalsa20-Poly1305) that the key store keeps apart
// from the suite. A value that cannot be opened is reported as such, never
// as an empty list, so that no caller mistakes it for nothing stored.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domains/SecretKeyStore.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar {

class EncryptedDefaults {
public:
    enum class ReadStatus { found, absent, unreadable };
    struct ReadOutcome {
        ReadStatus status = ReadStatus::absent;
        std::vector<std::string> values;
        std::string error;  // why it is unreadable (never the contents)
    };

    EncryptedDefaults(std::string_view suite, std::shared_ptr<SecretKeyStore> keys);

    ReadOutcome stringArray(std::string_view name);
    // False (with `error`) when the key is not available or the suite could not be written.
    bool setStringArray(std::string_view name, const std::vector<std::string>& values, std::string* error = nullptr);

    // Removes a stored value that cannot be read; when the key itself cannot be
    // had, what it sealed is given up and a new key may be made for what comes.
    bool forget(std::string_view name);

    const std::string& keyLocation() const { return keyLocation_; }

private:
    // The key, fetched once; absent with the reason when it cannot be had.
    const std::optional<SecretKey>& key();

    UserDefaults defaults_;
    std::shared_ptr<SecretKeyStore> keys_;
    bool keyFetched_ = false;
    std::optional<SecretKey> key_;
    std::string keyError_;
    std::string keyLocation_;
};

}  // namespace kestovar
