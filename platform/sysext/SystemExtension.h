#pragma once
// System-extension requests: the application asks for its content-filter
// extension to be activated (installed and started) or deactivated (stopped
// and removed), and hears how each request goes through a delegate.
//
// Session mode: the extension bundle is copied from the application bundle's
// Contents/Library/SystemExtensions into the state folder and its program is
// started detached, as the user. A bundle of another build that is already
// installed is replaced only when the delegate says so. User approval and
// reboots are never needed here, though the delegate has their callbacks.
//
// System mode: the bundle is installed into the root-owned state folder
// (/var/lib/kestovar) and its program runs as root: as a systemd unit where
// systemd runs the machine, else started directly. A caller that is not root
// asks through pkexec, which runs the bundle's system helper as root once an
// administrator approved; the delegate hears requestNeedsUserApproval while
// pkexec waits for that approval. Root's program serves one user at a time:
// while it runs for another user, a user's activation fails and says so (its
// service's socket is that user's), naming neither that user nor the socket.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/sysext/RunMode.h"

namespace kestovar {

inline constexpr std::string_view kSystemExtensionErrorDomain = "OSSystemExtensionErrorDomain";

enum class SystemExtensionErrorCode : int {
    unknown = 1,
    missingEntitlement = 2,
    unsupportedParentBundleLocation = 3,
    extensionNotFound = 4,
    extensionMissingIdentifier = 5,
    duplicateExtensionIdentifier = 6,
    unknownExtensionCategory = 7,
    codeSignatureInvalid = 8,
    validationFailed = 9,
    forbiddenBySystemPolicy = 10,
    requestCanceled = 11,
    requestSuperseded = 12,
};

struct SystemExtensionError {
    SystemExtensionErrorCode code = SystemExtensionErrorCode::unknown;
    std::string message;  // what went wrong, for logs
    // Root's filter serves another user: removing or reinstalling it would take it from that user.
    bool servesAnotherUser = false;

    std::string_view domain() const { return kSystemExtensionErrorDomain; }
    int codeValue() const { return static_cast<int>(code); }
    std::string localizedDescription() const { return message; }
};

// What an extension bundle says of itself (its Info.plist).
struct SystemExtensionProperties {
    std::filesystem::path url;       // the bundle folder
    std::string bundleIdentifier;    // CFBundleIdentifier
    std::string bundleVersion;       // CFBundleVersion (the build number)
    std::string bundleShortVersion;  // CFBundleShortVersionString

    bool operator==(const SystemExtensionProperties&) const = default;
};

enum class SystemExtensionReplacementAction : int { cancel = 0, replace = 1 };
enum class SystemExtensionRequestResult : int { completed = 0, willCompleteAfterReboot = 1 };

class SystemExtensionRequest;

// Called on the request's queue.
class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;
    // Another build of the extension is installed: replace it, or cancel the request.
    virtual SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest& request,
                                                                         const SystemExtensionProperties& existing,
                                                                         const SystemExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(SystemExtensionRequest& request) = 0;
    virtual void requestDidFinish(SystemExtensionRequest& request, SystemExtensionRequestResult result) = 0;
    virtual void requestDidFail(SystemExtensionRequest& request, const SystemExtensionError& error) = 0;
};

class SystemExtensionRequest {
public:
    enum class Kind { activation, deactivation };

    // The delegate is called on `queue` (the main queue when none is given).
    static std::shared_ptr<SystemExtensionRequest> activationRequest(std::string identifier,
                                                                     std::shared_ptr<DispatchQueue> queue);
    static std::shared_ptr<SystemExtensionRequest> deactivationRequest(std::string identifier,
                                                                       std::shared_ptr<DispatchQueue> queue);

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    // Held until the request has ended.
    void setDelegate(std::shared_ptr<SystemExtensionRequestDelegate> delegate);
    std::shared_ptr<SystemExtensionRequestDelegate> delegate() const;

private:
    friend class SystemExtensionManager;
    SystemExtensionRequest(Kind kind, std::string identifier, std::shared_ptr<DispatchQueue> queue);

    const Kind kind_;
    const std::string identifier_;
    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<SystemExtensionRequestDelegate> delegate_;
};

// System mode's places and programs.
struct SystemModeSettings {
    std::filesystem::path stateDirectory;  // installed bundles and the pid of a directly started program
    std::filesystem::path unitDirectory;   // where the unit file goes
    std::filesystem::path systemctl;
    std::filesystem::path pkexec;
    std::filesystem::path helper;          // run as root through pkexec; empty: none installed
    bool systemd = false;                  // systemd runs the machine: the program is a unit
    uid_t caller = 0;                      // the effective user asking
    uid_t filterUser = 0;                  // the user the program serves besides root

    // For this machine and this process. The helper is always the installed one
    // (installedSystemHelper()), whatever bundle asks: an administrator must never
    // approve a program that a user could have changed.
    static SystemModeSettings defaults();
};

// The program of the bundle's system helper, inside Contents/bin.
inline constexpr const char* kSystemHelperName = "KestovarSystemHelper";
// The helper the package installs, named by the polkit action.
std::filesystem::path installedSystemHelper();
// Whether only root can change `path`: it and every folder above it are root's
// and writable by nobody else (a sticky shared folder such as /tmp does not count).
bool protectedFromUsers(const std::filesystem::path& path);
// Arguments a filter program started in system mode gets, before the served user's uid.
inline constexpr const char* kSystemModeArgument = "--system-mode";
inline constexpr const char* kFilterUserArgument = "--filter-user";
// A start without systemd asks the program to supervise itself, as the unit's Restart=on-failure would.
inline constexpr const char* kRestartOnFailureArgument = "--restart-on-failure";

class SystemExtensionManager {
public:
    // The application bundle whose extensions are installed, and the state
    // folder that receives them ("SystemExtensions" inside it).
    SystemExtensionManager(std::filesystem::path applicationBundle, std::filesystem::path stateDirectory);
    // System mode, with its places and programs.
    SystemExtensionManager(std::filesystem::path applicationBundle, SystemModeSettings settings);
    ~SystemExtensionManager();
    SystemExtensionManager(const SystemExtensionManager&) = delete;
    SystemExtensionManager& operator=(const SystemExtensionManager&) = delete;

    // The running application's bundle, in the run mode of this process.
    static SystemExtensionManager& shared();

    RunMode mode() const;

    // Requests run one after the other, in submission order; each reports
    // exactly once, finished or failed, through its delegate.
    void submitRequest(std::shared_ptr<SystemExtensionRequest> request);

    // What is installed, and the pid of its program while it runs (a program
    // started directly; one under systemd is systemd's).
    std::optional<SystemExtensionProperties> installedExtension(const std::string& identifier) const;
    std::optional<pid_t> runningExtension(const std::string& identifier) const;
    // Why the installed copy's program ended at its last start without serving, in its own words.
    std::optional<std::string> lastStartFailure(const std::string& identifier) const;

    // Starts the installed copy again when its program has ended, without a
    // request and so without any approval: only the session's own program can be
    // started this way. Root's program (system mode) needs root to start, and a
    // user's application has no way to it but the administrator's approval, so
    // this answers false there and leaves it to an activation request. `done`
    // hears, on the manager's own thread, whether the program runs afterwards;
    // it runs after the requests submitted before, never racing them. A program still
    // ending (killed, its descriptors not all let go) is waited for first, at most the stop
    // timeout: the new one would find the old one's socket still taken.
    void restartInstalledIfEnded(const std::string& identifier, std::function<void(bool)> done = {});

    // Seconds a stopping extension is given after SIGTERM before it is killed.
    void setStopTimeout(double seconds);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestovar
