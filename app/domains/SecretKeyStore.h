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
#include <utility>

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
    // The user gives up what the key that cannot be had now sealed: a new key
    // may be made in its stead from now on.
    virtual void giveUpUnavailableKey() {}
};

// A 0600 file; its folder is made 0700. Once the secret service has kept the
// key across a run, the file goes and a marker stays in its place: a run
// without the service then makes no new key (what the old one sealed would be
// lost to it), until the user gives that up.
class FileSecretKeyStore : public SecretKeyStore {
public:
    explicit FileSecretKeyStore(std::filesystem::path file);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return file_.string(); }
    void giveUpUnavailableKey() override;
    // The marker of a key kept in the secret service, beside `file`'s place.
    static std::filesystem::path serviceMarker(const std::filesystem::path& file);
    // The key file's default place: $KESTOVAR_STATE_DIR, else $XDG_STATE_HOME/kestovar,
    // else ~/.local/state/kestovar; none without a home folder.
    static std::optional<std::filesystem::path> defaultFile();
    // Reads an existing key file; absent when there is none (errors in `error`).
    static std::optional<SecretKey> read(const std::filesystem::path& file, std::string* error);

private:
    std::filesystem::path file_;
};

// The one entry of the desktop's secret service that holds the key.
class SecretServiceEntry {
public:
    enum class Status { found, absent, unavailable, failed };
    struct Outcome {
        Status status = Status::failed;
        std::string data;   // what was read
        std::string error;  // why not
    };
    virtual ~SecretServiceEntry() = default;
    virtual Outcome read() = 0;
    // Status found once written.
    virtual Outcome write(const SecretKey& key) = 0;
};

// The key in the desktop's secret service. A service may answer in one run
// and not in the next, so `keyFile` (the file store's) keeps a copy until a
// later run reads the key back from the service: the service has it for
// good then, and the file gives way to the file store's marker. A file that
// holds another key than the service was made while the service was away and
// sealed what was saved since: it moves into the service.
class ServiceSecretKeyStore : public SecretKeyStore {
public:
    ServiceSecretKeyStore(std::shared_ptr<SecretServiceEntry> entry, std::optional<std::filesystem::path> keyFile);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return "secret service"; }

private:
    SecretKeyOutcome store(const SecretKey& key, bool created);

    std::shared_ptr<SecretServiceEntry> entry_;
    std::optional<std::filesystem::path> keyFile_;
};

// The service through QtKeychain. Usable only on the thread that runs the Qt
// application's event loop.
class KeychainSecretKeyStore : public ServiceSecretKeyStore {
public:
    KeychainSecretKeyStore(std::string service, std::string account, std::optional<std::filesystem::path> keyFile);
    // A Qt application runs on this thread and a session bus is there to ask.
    static bool reachable();
};

// The first store, unless its service does not answer: then the second,
// with an error line that says where the key is kept instead.
class FallbackSecretKeyStore : public SecretKeyStore {
public:
    FallbackSecretKeyStore(std::shared_ptr<SecretKeyStore> preferred, std::shared_ptr<SecretKeyStore> fallback);
    SecretKeyOutcome loadOrCreate() override;
    std::string location() const override { return location_; }
    void giveUpUnavailableKey() override;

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
