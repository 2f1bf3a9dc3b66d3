#include "platform/sysext/SystemExtension.h"

#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include <atomic>
#include <condition_variable>
#include <random>
#include <sstream>
#include <variant>
#include <vector>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "platform/core/AtomicFile.h"
#include "platform/bundle/Bundle.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/Spawn.h"
#include "platform/sysext/ApplicationRecord.h"
#include "platform/sysext/ExtensionBundle.h"
#include "platform/sysext/StateDirectory.h"
#include "platform/sysext/ProgramPidFile.h"
#include "platform/sysext/ProgramWatch.h"
#include "platform/sysext/SystemdUnit.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/ServiceReachability.h"

namespace kestovar {
namespace {

using Code = SystemExtensionErrorCode;

const Logger& systemExtensionLog() {
    static const Logger logger("SystemExtensions");
    return logger;
}

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(device() % 100000);
}

// A uid, or an account name, from an environment variable.
std::optional<uid_t> userFromVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::string_view text(value);
    unsigned long number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return static_cast<uid_t>(number);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(value, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

std::filesystem::path firstProgram(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates)
        if (::access(candidate, X_OK) == 0) return candidate;
    return *candidates.begin();
}

}  // namespace

std::filesystem::path installedSystemHelper() {
    return std::filesystem::path(kInstalledApplicationBundle) / "Contents" / "bin" / kSystemHelperName;
}

bool protectedFromUsers(const std::filesystem::path& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return false;
    for (auto step = resolved;; step = step.parent_path()) {
        struct stat st {};
        if (::lstat(step.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
        if (step == step.root_path()) return true;
    }
}

SystemModeSettings SystemModeSettings::defaults() {
    SystemModeSettings settings;
    settings.stateDirectory = systemStateDirectory();
    settings.unitDirectory = "/etc/systemd/system";
    settings.systemctl = firstProgram({"/usr/bin/systemctl", "/bin/systemctl"});
    settings.pkexec = firstProgram({"/usr/bin/pkexec", "/bin/pkexec"});
    if (const auto helper = installedSystemHelper(); protectedFromUsers(helper)) settings.helper = helper;
    settings.systemd = systemdIsInit();
    settings.caller = ::geteuid();
    // Root asking for a user (through pkexec or sudo) serves that user; a user serves itself.
    settings.filterUser = settings.caller;
    if (settings.caller == 0) {
        for (const char* name : {"PKEXEC_UID", "SUDO_UID", "KESTOVAR_FILTER_USER"}) {
            if (auto user = userFromVariable(name)) {
                settings.filterUser = *user;
                break;
            }
        }
    }
    return settings;
}

// MARK: - Requests

SystemExtensionRequest::SystemExtensionRequest(Kind kind, std::string identifier, std::shared_ptr<DispatchQueue> queue)
    : kind_(kind), identifier_(std::move(identifier)), queue_(queue ? std::move(queue) : DispatchQueue::main()) {}

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::activationRequest(std::string identifier,
                                                                                  std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<SystemExtensionRequest>(
        new SystemExtensionRequest(Kind::activation, std::move(identifier), std::move(queue)));
}

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::deactivationRequest(
    std::string identifier, std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<SystemExtensionRequest>(
        new SystemExtensionRequest(Kind::deactivation, std::move(identifier), std::move(queue)));
}

void SystemExtensionRequest::setDelegate(std::shared_ptr<SystemExtensionRequestDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<SystemExtensionRequestDelegate> SystemExtensionRequest::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

// MARK: - Manager

// A replacement question waiting for the delegate's answer; answered at most once.
struct ReplacementQuestion {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<SystemExtensionReplacementAction> answer;
    bool withdrawn = false;  // the manager closed: nobody acts on an answer any more

    // False when the question was settled before.
    bool settle(std::optional<SystemExtensionReplacementAction> action) {
        std::lock_guard lock(mutex);
        if (answer || withdrawn) return false;
        if (action) answer = action;
        else withdrawn = true;
        answered.notify_all();
        return true;
    }
    bool settled() {
        std::lock_guard lock(mutex);
        return answer || withdrawn;
    }
    std::optional<SystemExtensionReplacementAction> wait() {
        std::unique_lock lock(mutex);
        answered.wait(lock, [this] { return answer || withdrawn; });
        return answer;
    }
};

struct SystemExtensionManager::Impl {
    std::filesystem::path applicationBundle;
    std::filesystem::path installRoot;
    std::shared_ptr<DispatchQueue> worker = DispatchQueue::make("local.kestovar.SystemExtensions");
    std::atomic<double> stopTimeout{5.0};
    ProcessTable table;
    std::optional<SystemModeSettings> system;  // system mode; session mode without
    ProgramWatch watch;                        // the programs system mode started directly

    bool asksThroughPkexec() const { return system && system->caller != 0; }
    std::optional<SystemdUnit> unit(const std::string& id) const {
        if (!system || !system->systemd) return std::nullopt;
        return SystemdUnit{id + ".service", system->unitDirectory, system->systemctl};
    }

    std::mutex questionMutex;
    bool closing = false;                                 // the manager is being destroyed
    std::shared_ptr<ReplacementQuestion> pendingQuestion;  // asked, not yet answered

    std::filesystem::path installedBundle(const std::string& id) const { return installRoot / id; }
    std::filesystem::path pidFile(const std::string& id) const { return installRoot / (id + ".pid"); }

    // The extension bundle inside the application bundle that carries `id`.
    std::variant<ExtensionBundle, SystemExtensionError> findSource(const std::string& id) const {
        auto folder = applicationBundle / "Contents" / "Library" / "SystemExtensions";
        std::error_code ec;
        std::optional<ExtensionBundle> found;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(".")) continue;
            auto bundle = readExtensionBundle(it->path());
            if (auto* error = std::get_if<SystemExtensionError>(&bundle)) {
                // Only the folder named after the extension is surely it.
                if (it->path().filename() == id) return *error;
                continue;
            }
            auto& candidate = std::get<ExtensionBundle>(bundle);
            if (candidate.properties.bundleIdentifier != id) continue;
            if (found)
                return SystemExtensionError{Code::duplicateExtensionIdentifier,
                                            "Two extension bundles carry the identifier " + id};
            found = std::move(candidate);
        }
        if (ec) {
            return SystemExtensionError{Code::extensionNotFound,
                                        "Cannot list " + folder.string() + ": " + ec.message()};
        }
        if (!found) return SystemExtensionError{Code::extensionNotFound, "No extension " + id + " in " + folder.string()};
        return std::move(*found);
    }

    std::optional<ExtensionBundle> installed(const std::string& id) const {
        auto bundle = readExtensionBundle(installedBundle(id));
        auto* found = std::get_if<ExtensionBundle>(&bundle);
        if (!found || found->properties.bundleIdentifier != id) return std::nullopt;
        return std::move(*found);
    }

    std::optional<pid_t> running(const std::string& id) const {
        auto bundle = installed(id);
        if (!bundle) return std::nullopt;
        auto record = readProgramPidFile(pidFile(id));
        if (!record || programPidState(pidFile(id), bundle->executable, table) != ProgramPidState::running)
            return std::nullopt;
        return record->pid;
    }

    // Records of programs that ended while nobody watched (killed, crashed, or the application was
    // not running): a record names its program only while that runs.
    void removeEndedProgramRecords() {
        std::error_code ec;
        std::vector<std::filesystem::path> ended;
        for (std::filesystem::directory_iterator it(installRoot, ec), end; !ec && it != end; it.increment(ec)) {
            const auto& path = it->path();
            if (path.extension() != ".pid" || !it->is_regular_file(ec)) continue;
            const std::string id = path.stem().string();
            auto bundle = installed(id);
            const auto state = programPidState(
                path, bundle ? std::optional<std::filesystem::path>(bundle->executable) : std::nullopt, table);
            if (state == ProgramPidState::gone) ended.push_back(path);
        }
        for (const auto& path : ended) {
            std::filesystem::remove(path, ec);
            if (!ec) systemExtensionLog().info("Removed {}: its program has ended", path.filename().string());
        }
    }

    // Whether the program root started still runs, as far as any user can tell: systemd says its unit is
    // active, or the process root recorded in its own folder (pid and start time) still lives.
    bool runsAsRootStartedIt(const std::string& id) const {
        if (auto service = unit(id)) return runAndWait(system->systemctl, {"is-active", "--quiet", service->name}) == 0;
        std::error_code ec;
        auto text = readSmallFile(pidFile(id), ec, 256);
        if (!text) return false;
        std::istringstream in(*text);
        pid_t pid = 0;
        std::uint64_t ticks = 0;
        if (!(in >> pid >> ticks) || pid <= 0) return false;
        // One killed but not yet reaped by its parent keeps its /proc entry: it runs no more.
        return table.liveStartTicks(pid) == ticks;
    }

    // Root's program gives its socket to the one user it serves: the caller's application finds there
    // what it will find when it connects. Said without naming that user or anything of theirs.
    std::optional<SystemExtensionError> servesAnotherUser(const ExtensionBundle& bundle) const {
        if (bundle.serviceName.empty()) return std::nullopt;
        const auto found = xpc::whyServiceIsUnreachable(
            xpc::ReachabilityClues{xpc::serviceSocketCandidates(bundle.serviceName), true, bundle.executable,
                                   system->caller});
        if (!found || found->cause != xpc::UnreachableService::Cause::servesAnotherUser) return std::nullopt;
        return SystemExtensionError{Code::forbiddenBySystemPolicy, found->text, true};
    }

    std::optional<SystemExtensionError> start(const ExtensionBundle& bundle, bool replacing = false) {
        const auto& id = bundle.properties.bundleIdentifier;
        if (auto service = unit(id)) {
            if (auto why = service->installAndStart(bundle.executable, system->filterUser, replacing))
                return SystemExtensionError{Code::unknown, "Cannot start " + id + " under systemd: " + *why};
            systemExtensionLog().info("Started extension {} ({}) as systemd unit {}", id, bundle.properties.bundleVersion, service->name);
            return std::nullopt;
        }
        std::error_code ec;
        SpawnOptions options;
        if (system) {
            options.arguments = {kSystemModeArgument, kFilterUserArgument, std::to_string(system->filterUser),
                                 kRestartOnFailureArgument};
            // Root's program keeps a log of its own; ours may be a user's terminal or pipe.
            options.withoutOurOutput = true;
        }
        // What an earlier start left says nothing of this one.
        std::filesystem::remove(programFailureFileOf(installedBundle(id), id), ec);
        pid_t pid = spawnDetached(bundle.executable, options, ec);
        if (pid < 0) {
            return SystemExtensionError{Code::unknown,
                                        "Cannot start " + bundle.executable.string() + ": " + ec.message()};
        }
        auto ticks = table.startTicks(pid);
        if (!ticks) {
            const auto why = readProgramFailure(programFailureFileOf(installedBundle(id), id));
            return SystemExtensionError{Code::unknown, "The extension " + id + " ended right after its start" +
                                                           (why ? ": " + *why : std::string())};
        }
        if (!writeFileAtomically(pidFile(id), ProgramPidRecord{pid, *ticks}.text(), 0644, ec)) {
            systemExtensionLog().error("Cannot record the process of {}: {}", id, ec.message());
        }
        systemExtensionLog().info("Started extension {} ({}) as pid {}", id, bundle.properties.bundleVersion, pid);
        if (system) watch.watch(id, pid);
        return std::nullopt;
    }

    // A killed program lets go of its sockets one at a time as it ends: its clients may hear it go
    // while its listening socket still takes connections. Started meanwhile, the new program would
    // find the service taken and end at once (and the next loss heard would start yet another).
    // So the recorded program, when it is still ending, is waited for (at most the stop timeout).
    void awaitEndOfRecordedProgram(const std::string& id) {
        const auto record = readProgramPidFile(pidFile(id));
        if (!record) return;
        ProcessHandle process(record->pid);
        // Opened after the read: only the recorded process counts, not a later one with its pid.
        if (!process.valid() || table.startTicks(record->pid) != record->startTicks || process.waitForExit(0)) return;
        systemExtensionLog().info("Waiting for the ending program of {} (pid {}) before starting it again", id,
                                  record->pid);
        if (!process.waitForExit(stopTimeout))
            systemExtensionLog().error("The program of {} (pid {}) has not ended in time; starting it again all the same",
                                       id, record->pid);
    }

    std::optional<SystemExtensionError> stop(const std::string& id) {
        watch.forget(id);
        auto pid = running(id);
        std::error_code ec;
        if (!pid) {
            std::filesystem::remove(pidFile(id), ec);
            return std::nullopt;
        }
        ProcessHandle process(*pid);
        // Opened after the check: make sure it is still the same process.
        if (!process.valid() || running(id) != pid) {
            std::filesystem::remove(pidFile(id), ec);
            return std::nullopt;
        }
        systemExtensionLog().info("Stopping extension {} (pid {})", id, *pid);
        bool ended = process.signal(SIGTERM) && process.waitForExit(stopTimeout);
        if (!ended) {
            systemExtensionLog().error("Extension {} did not stop in time; killing it", id);
            ended = process.signal(SIGKILL) && process.waitForExit(5.0);
        }
        if (!ended) return SystemExtensionError{Code::unknown, "The extension " + id + " could not be stopped"};
        std::filesystem::remove(pidFile(id), ec);
        return std::nullopt;
    }

    // Folders of an install that was cut short (the application ended in the middle).
    void removeLeftovers(const std::string& id) {
        std::error_code ec;
        std::vector<std::filesystem::path> leftovers;
        for (std::filesystem::directory_iterator it(installRoot, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename().string();
            if (name.starts_with("." + id + ".new-") || name.starts_with("." + id + ".old-")) leftovers.push_back(it->path());
        }
        for (const auto& path : leftovers) std::filesystem::remove_all(path, ec);
    }

    // The state folder and the install folder in it: root's, not writable by others.
    std::optional<SystemExtensionError> securedFolders() const {
        for (const auto& folder : {system->stateDirectory, installRoot}) {
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                return SystemExtensionError{Code::unknown, "The folder " + folder.string() + " is missing or not ours"};
            if ((st.st_mode & 022) != 0 && ::chmod(folder.c_str(), 0755) != 0)
                return SystemExtensionError{Code::unknown, "Cannot protect " + folder.string()};
        }
        return std::nullopt;
    }

    static void withoutWriteForOthers(const std::filesystem::path& root, std::error_code& ec) {
        auto strip = [&](const std::filesystem::path& path) {
            std::filesystem::permissions(path, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                         std::filesystem::perm_options::remove | std::filesystem::perm_options::nofollow, ec);
        };
        strip(root);
        for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) strip(it->path());
    }

    // The installed copy lies in no application bundle: it learns from this record
    // which program is the application (the one whose bundle it came from).
    void recordApplication(const std::filesystem::path& target) const {
        std::error_code ec;
        const auto executable = Bundle(applicationBundle).executablePath();
        if (!executable) {
            std::filesystem::remove(applicationRecordFile(target), ec);
            return;
        }
        const auto canonical = std::filesystem::weakly_canonical(*executable, ec);
        if (ec || !writeApplicationRecord(target, canonical, ec))
            systemExtensionLog().error("Cannot record the application of {}: {}", target.string(), ec.message());
    }

    // Copies the bundle next to its final place, then swaps it in.
    std::optional<SystemExtensionError> install(const ExtensionBundle& source) {
        const auto& id = source.properties.bundleIdentifier;
        auto target = installedBundle(id);
        auto incoming = installRoot / ("." + id + ".new-" + randomSuffix());
        auto outgoing = installRoot / ("." + id + ".old-" + randomSuffix());
        std::error_code ec;
        removeLeftovers(id);
        std::filesystem::create_directories(installRoot, ec);
        if (!ec && system) {
            if (auto error = securedFolders()) return error;
        }
        if (!ec) {
            // What root runs must not lead back to files others may change: in
            // system mode links are followed and nobody but root may write the copy.
            auto options = std::filesystem::copy_options::recursive;
            if (!system) options |= std::filesystem::copy_options::copy_symlinks;
            std::filesystem::copy(source.properties.url, incoming, options, ec);
            if (!ec && system) withoutWriteForOthers(incoming, ec);
        }
        bool hadOld = false;
        if (!ec && std::filesystem::exists(target, ec)) {
            std::filesystem::rename(target, outgoing, ec);
            hadOld = !ec;
        }
        if (!ec) std::filesystem::rename(incoming, target, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove_all(incoming, ignored);
            if (hadOld) std::filesystem::rename(outgoing, target, ignored);
            return SystemExtensionError{Code::unknown, "Cannot install " + id + ": " + ec.message()};
        }
        std::filesystem::remove_all(outgoing, ec);
        if (system) recordApplication(target);
        systemExtensionLog().info("Installed extension {} {} ({})", id, source.properties.bundleShortVersion,
                   source.properties.bundleVersion);
        return std::nullopt;
    }

    // Outcomes and questions go to the delegate on the request's queue.
    void finish(const std::shared_ptr<SystemExtensionRequest>& request,
                std::variant<SystemExtensionRequestResult, SystemExtensionError> outcome) {
        if (auto* error = std::get_if<SystemExtensionError>(&outcome))
            systemExtensionLog().error("Request for {} failed: {}", request->identifier(), error->message);
        auto delegate = request->delegate();
        request->queue()->async([request, delegate, outcome = std::move(outcome)] {
            if (delegate) {
                if (auto* result = std::get_if<SystemExtensionRequestResult>(&outcome))
                    delegate->requestDidFinish(*request, *result);
                else
                    delegate->requestDidFail(*request, std::get<SystemExtensionError>(outcome));
            }
            request->setDelegate(nullptr);  // the request has ended
        });
    }

    // Asks on the request's queue without holding it: the manager may be destroyed
    // from that very queue meanwhile, and then the question is withdrawn (nothing).
    std::optional<SystemExtensionReplacementAction> askReplacement(const std::shared_ptr<SystemExtensionRequest>& request,
                                                                   const SystemExtensionProperties& existing,
                                                                   const SystemExtensionProperties& replacement) {
        auto delegate = request->delegate();
        if (!delegate) return SystemExtensionReplacementAction::replace;
        auto question = std::make_shared<ReplacementQuestion>();
        {
            std::lock_guard lock(questionMutex);
            if (closing) return std::nullopt;
            pendingQuestion = question;
        }
        systemExtensionLog().info("Asking whether {} {} replaces the installed {}", request->identifier(),
                   replacement.bundleVersion, existing.bundleVersion);
        request->queue()->async([question, request, delegate, existing, replacement] {
            if (question->settled()) return;
            try {
                question->settle(delegate->actionForReplacingExtension(*request, existing, replacement));
            } catch (...) {
                question->settle(SystemExtensionReplacementAction::cancel);  // the worker must not wait for ever
                throw;
            }
        });
        auto answer = question->wait();
        std::lock_guard lock(questionMutex);
        pendingQuestion.reset();
        return answer;
    }

    // Withdraws a question still waiting, and any asked from now on.
    void close() {
        std::lock_guard lock(questionMutex);
        closing = true;
        if (pendingQuestion) pendingQuestion->settle(std::nullopt);
    }

    // A caller that is not root: the system helper does the work as root once pkexec
    // has the administrator's approval. Only an activation tells the delegate it waits.
    void askPrivileged(const std::shared_ptr<SystemExtensionRequest>& request) {
        const bool activation = request->kind() == SystemExtensionRequest::Kind::activation;
        const auto& id = request->identifier();
        if (system->helper.empty()) {
            return finish(request, SystemExtensionError{Code::forbiddenBySystemPolicy,
                                                        "System mode needs the installed package: " +
                                                            installedSystemHelper().string() +
                                                            " is missing or others may change it"});
        }
        if (activation) {
            if (auto delegate = request->delegate()) {
                request->queue()->async([request, delegate] { delegate->requestNeedsUserApproval(*request); });
            }
        }
        systemExtensionLog().info("Asking for approval through {} to {} {}", system->pkexec.string(),
                   activation ? "activate" : "deactivate", id);
        std::string why, said;
        const int status =
            runAndWait(system->pkexec, {system->helper.string(), activation ? "activate" : "deactivate", id}, &why, &said);
        finish(request, outcomeOfHelper(status, why, said, id));
    }

    // pkexec answers 126 when the approval was dismissed and 127 both when it was
    // refused and when nobody could be asked (no authentication agent, no polkit):
    // only its own words tell them apart, and only "Not authorized" is a refusal.
    // The helper answers 0 or the error code of what failed.
    static std::variant<SystemExtensionRequestResult, SystemExtensionError> outcomeOfHelper(int status, const std::string& why,
                                                                                          const std::string& said,
                                                                                          const std::string& id) {
        if (status == 0) return SystemExtensionRequestResult::completed;
        if (status < 0) return SystemExtensionError{Code::unknown, "Cannot ask for approval: " + why};
        if (status == 126) return SystemExtensionError{Code::requestCanceled, "The approval for " + id + " was dismissed"};
        if (status == 127 && said.find("Not authorized") != std::string::npos)
            return SystemExtensionError{Code::forbiddenBySystemPolicy, "The approval for " + id + " was refused"};
        if (status == 127) {
            const std::string line = said.substr(0, said.find('\n'));
            return SystemExtensionError{Code::unknown,
                                        "The system could not ask for the approval for " + id +
                                            " (no authentication agent, or polkit is missing)" +
                                            (line.empty() ? std::string() : ": " + escapedOutsideText(line, 200))};
        }
        if (status >= static_cast<int>(Code::unknown) && status <= static_cast<int>(Code::requestSuperseded))
            return SystemExtensionError{static_cast<Code>(status), "The system helper could not handle " + id};
        return SystemExtensionError{Code::unknown, "The system helper ended with status " + std::to_string(status)};
    }

    void activate(const std::shared_ptr<SystemExtensionRequest>& request) {
        const auto& id = request->identifier();
        auto source = findSource(id);
        if (auto* error = std::get_if<SystemExtensionError>(&source)) return finish(request, *error);
        const auto& bundle = std::get<ExtensionBundle>(source);
        if (auto existing = installed(id)) {
            const auto& old = existing->properties;
            if (old.bundleVersion == bundle.properties.bundleVersion &&
                old.bundleShortVersion == bundle.properties.bundleShortVersion) {
                if (asksThroughPkexec()) {
                    // Root has nothing to do while this build runs: no administrator is asked (sudo bash
                    // scripts/run starts it before the application asks). But it serves one user at a
                    // time: running for another, it is no filter for this caller.
                    if (runsAsRootStartedIt(id)) {
                        if (auto other = servesAnotherUser(*existing)) return finish(request, *other);
                        return finish(request, SystemExtensionRequestResult::completed);
                    }
                    return askPrivileged(request);
                }
                // This build is installed already: make sure it runs.
                if (unit(id) || !running(id)) {
                    if (!unit(id)) awaitEndOfRecordedProgram(id);
                    if (auto error = start(*existing)) return finish(request, *error);
                }
                return finish(request, SystemExtensionRequestResult::completed);
            }
            auto action = askReplacement(request, old, bundle.properties);
            if (!action) {
                return finish(request, SystemExtensionError{Code::requestCanceled,
                                                            "The extension manager closed before the replacement of "
                                                            "extension " + id + " was decided"});
            }
            if (*action != SystemExtensionReplacementAction::replace) {
                return finish(request, SystemExtensionError{Code::requestCanceled,
                                                            "The replacement of extension " + id + " was declined"});
            }
            if (asksThroughPkexec()) return askPrivileged(request);
            if (auto error = stop(id)) return finish(request, *error);
        } else if (asksThroughPkexec()) {
            return askPrivileged(request);
        }
        if (auto error = install(bundle)) return finish(request, *error);
        auto fresh = installed(id);
        if (!fresh) return finish(request, SystemExtensionError{Code::validationFailed, "The installed extension " + id + " cannot be read"});
        if (auto error = start(*fresh, /*replacing=*/true)) return finish(request, *error);
        finish(request, SystemExtensionRequestResult::completed);
    }

    void deactivate(const std::shared_ptr<SystemExtensionRequest>& request) {
        const auto& id = request->identifier();
        std::error_code ec;
        if (!std::filesystem::exists(installedBundle(id), ec)) {
            return finish(request, SystemExtensionError{Code::extensionNotFound, "The extension " + id + " is not installed"});
        }
        if (asksThroughPkexec()) return askPrivileged(request);
        if (auto service = unit(id)) {
            if (auto why = service->stopAndRemove())
                return finish(request, SystemExtensionError{Code::unknown, "Cannot stop " + id + " under systemd: " + *why});
        }
        if (auto error = stop(id)) return finish(request, *error);
        std::filesystem::remove_all(installedBundle(id), ec);
        if (ec) return finish(request, SystemExtensionError{Code::unknown, "Cannot remove " + id + ": " + ec.message()});
        std::filesystem::remove(applicationRecordFile(installedBundle(id)), ec);
        systemExtensionLog().info("Removed extension {}", id);
        finish(request, SystemExtensionRequestResult::completed);
    }
};

SystemExtensionManager::SystemExtensionManager(std::filesystem::path applicationBundle,
                                               std::filesystem::path stateDirectory)
    : impl_(std::make_shared<Impl>()) {
    impl_->applicationBundle = std::move(applicationBundle);
    impl_->installRoot = std::move(stateDirectory) / "SystemExtensions";
    impl_->removeEndedProgramRecords();
}

SystemExtensionManager::SystemExtensionManager(std::filesystem::path applicationBundle, SystemModeSettings settings)
    : impl_(std::make_shared<Impl>()) {
    impl_->applicationBundle = std::move(applicationBundle);
    impl_->installRoot = settings.stateDirectory / "SystemExtensions";
    impl_->system = std::move(settings);
    impl_->removeEndedProgramRecords();
}

SystemExtensionManager::~SystemExtensionManager() {
    // Requests already submitted still end (and report), but none waits for an
    // answer from a queue that may be the one destroying the manager.
    impl_->close();
    impl_->worker->flush();
}

SystemExtensionManager& SystemExtensionManager::shared() {
    // Lives until exit.
    static auto* manager = [] {
        const auto bundle = Bundle::main().bundlePath();
        const auto mode = currentRunMode();
        systemExtensionLog().info("Extensions are handled in {} mode", runModeName(mode));
        if (mode == RunMode::system) return new SystemExtensionManager(bundle, SystemModeSettings::defaults());
        return new SystemExtensionManager(bundle, sessionStateDirectory());
    }();
    return *manager;
}

RunMode SystemExtensionManager::mode() const { return impl_->system ? RunMode::system : RunMode::session; }

void SystemExtensionManager::submitRequest(std::shared_ptr<SystemExtensionRequest> request) {
    if (!request) return;
    if (!isPlainFileName(request->identifier())) {
        impl_->finish(request, SystemExtensionError{Code::extensionNotFound,
                                                    "Invalid extension identifier \"" + request->identifier() + "\""});
        return;
    }
    systemExtensionLog().info("{} request for {}",
               request->kind() == SystemExtensionRequest::Kind::activation ? "Activation" : "Deactivation",
               request->identifier());
    impl_->worker->async([impl = impl_, request] {
        if (request->kind() == SystemExtensionRequest::Kind::activation) impl->activate(request);
        else impl->deactivate(request);
    });
}

std::optional<SystemExtensionProperties> SystemExtensionManager::installedExtension(const std::string& identifier) const {
    if (!isPlainFileName(identifier)) return std::nullopt;
    auto bundle = impl_->installed(identifier);
    if (!bundle) return std::nullopt;
    return bundle->properties;
}

std::optional<std::string> SystemExtensionManager::lastStartFailure(const std::string& identifier) const {
    if (!isPlainFileName(identifier)) return std::nullopt;
    return readProgramFailure(programFailureFileOf(impl_->installedBundle(identifier), identifier));
}

std::optional<pid_t> SystemExtensionManager::runningExtension(const std::string& identifier) const {
    if (!isPlainFileName(identifier)) return std::nullopt;
    return impl_->running(identifier);
}

void SystemExtensionManager::restartInstalledIfEnded(const std::string& identifier, std::function<void(bool)> done) {
    if (impl_->system || !isPlainFileName(identifier)) {
        if (done) done(false);
        return;
    }
    impl_->worker->async([impl = impl_, identifier, done = std::move(done)] {
        bool runs = impl->running(identifier).has_value();
        if (!runs) {
            if (auto bundle = impl->installed(identifier)) {
                impl->awaitEndOfRecordedProgram(identifier);
                systemExtensionLog().info("Starting {} again: its program ended", identifier);
                runs = !impl->start(*bundle);
            }
        }
        if (done) done(runs);
    });
}

void SystemExtensionManager::setStopTimeout(double seconds) { impl_->stopTimeout = seconds; }

}  // namespace kestovar
