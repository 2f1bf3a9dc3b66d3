#pragma once
// Where the key that encrypts the user's private settings is kept: the
// desktop's secret service when one answers, else a file only the user can
// read, in the application's state folder (never beside the encrypted values).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestovar {

using SecretKey = std::array<std::uint8_t, 32>;

struct SecretKeyOutcome {
    std::optional<SecretKey> key;  // absent: the key could not be had
    bool created = false;          // made by this call: nothing encrypted earlier opens with it
    std::string error;             // why the key is absent
    bool serviceUnavailable = false;  // no secret service answered (another store may serve)
};

class SecretKeyStore {
public:
    virtual ~SecretKeyStore() = default;
    // The stored key, or a new random one stored first.
    virtual SecretKeyOutcome loadOrCreate() = 0;
    // Where the key lives, for the log ("secret service", or the file's path).
    virtual std::string location() const = 0;
};

// A 0600 file; its folder is made 0700.
class FileSecretKeyStore : public SecretKeyStore {
public:
    explicit FileSecretKeyStore(std::filesystem::path file);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return file_.string(); }
    // The key file's default place: $KESTOVAR_STATE_DIR, else $XDG_STATE_HOME/kestovar,
    // else ~/.local/state/kestovar; none without a home folder.
    static std::optional<std::filesystem::path> defaultFile();
    // Reads an existing key file; absent when there is none (errors in `error`).
    static std::optional<SecretKey> read(const std::filesystem::path& file, std::string* error);

private:
    std::filesystem::path file_;
};

// The desktop's secret service (through QtKeychain). Usable only on the
// thread that runs the Qt application's event loop.
class KeychainSecretKeyStore : public SecretKeyStore {
public:
    // `fallbackFile`: a key kept there earlier moves into the secret service.
    KeychainSecretKeyStore(std::string service, std::string account, std::optional<std::filesystem::path> fallbackFile);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return "secret service"; }
    // A Qt application runs on this thread and a session bus is there to ask.
    static bool reachable();

private:
    std::string service_;
    std::string account_;
    std::optional<std::filesystem::path> fallbackFile_;
};

// The first store, unless its service does not answer: then the second,
// with an error line that says where the key is kept instead.
class FallbackSecretKeyStore : public SecretKeyStore {
public:
    FallbackSecretKeyStore(std::shared_ptr<SecretKeyStore> preferred, std::shared_ptr<SecretKeyStore> fallback);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return location_; }

private:
    std::shared_ptr<SecretKeyStore> preferred_;
    std::shared_ptr<SecretKeyStore> fallback_;
    std::string location_;
};

// The secret service when one can be asked, falling back to the key file.
std::shared_ptr<SecretKeyStore> makeSecretKeyStore();

// A fresh random key.
SecretKey randomSecretKey();

}  // namespace kestovar
