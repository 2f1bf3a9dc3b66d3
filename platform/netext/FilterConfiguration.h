#pragma once
// The saved content-filter configuration of this user (session mode): which
// extension provides the filter, how it filters, and whether it is switched
// on. It is a small JSON file in the state folder; the filter program reads
// the same file. Reads and writes follow a load -> change -> save pattern on a
// working copy, and every change of the saved file (by any process) is
// announced to observers.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

class FileWatcher;

inline constexpr std::string_view kFilterConfigurationErrorDomain = "NEFilterErrorDomain";

enum class FilterConfigurationErrorCode : int {
    configurationInvalid = 1,
    configurationDisabled = 2,
    configurationStale = 3,
    configurationCannotBeRemoved = 4,
    configurationPermissionDenied = 5,
    configurationInternalError = 6,
};

struct FilterConfigurationError {
    FilterConfigurationErrorCode code = FilterConfigurationErrorCode::configurationInternalError;
    std::string message;  // what went wrong, for logs

    std::string_view domain() const { return kFilterConfigurationErrorDomain; }
    int codeValue() const { return static_cast<int>(code); }
    std::string localizedDescription() const;
};

struct FilterProviderConfiguration {
    bool filterSockets = false;
    bool filterPackets = false;
    std::string filterDataProviderBundleIdentifier;

    bool operator==(const FilterProviderConfiguration&) const = default;
};

enum class FilterGrade : int { firewall = 1, inspector = 2 };

struct FilterConfiguration {
    bool enabled = false;
    std::optional<FilterProviderConfiguration> providerConfiguration;
    std::string localizedDescription;
    FilterGrade grade = FilterGrade::firewall;

    bool operator==(const FilterConfiguration&) const = default;
};

// Keeps a change observer registered while it lives.
class FilterConfigurationObservation {
public:
    FilterConfigurationObservation() = default;
    explicit FilterConfigurationObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    FilterConfigurationObservation(FilterConfigurationObservation&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr)) {}
    FilterConfigurationObservation& operator=(FilterConfigurationObservation&& other) noexcept {
        if (this != &other) {
            release();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~FilterConfigurationObservation() { release(); }
    void release() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

class FilterConfigurationManager : public std::enable_shared_from_this<FilterConfigurationManager> {
public:
    using Completion = std::function<void(const std::optional<FilterConfigurationError>&)>;

    // The manager of this user's configuration: the file
    // "filter-configuration.json" in the session state folder; completions on the main queue.
    static std::shared_ptr<FilterConfigurationManager> shared();
    // A manager of the configuration in `file`; completions run on
    // `completionQueue` (the main queue when none is given).
    static std::shared_ptr<FilterConfigurationManager> make(std::filesystem::path file,
                                                            std::shared_ptr<DispatchQueue> completionQueue);
    ~FilterConfigurationManager();

    const std::filesystem::path& file() const { return file_; }

    // The working copy.
    FilterConfiguration configuration() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::optional<FilterProviderConfiguration> providerConfiguration() const;
    void setProviderConfiguration(std::optional<FilterProviderConfiguration> configuration);
    std::string localizedDescription() const;
    void setLocalizedDescription(std::string description);
    FilterGrade grade() const;
    void setGrade(FilterGrade grade);

    // Each completes later, on the completion queue, never before returning.
    // Load: the saved configuration becomes the working copy (the defaults
    // when nothing is saved). A damaged file is kept aside and reported
    // (configurationInvalid); the next load starts from nothing.
    void loadFromPreferences(Completion completion);
    // Save: the working copy becomes the saved configuration. Refused when
    // nothing was loaded yet or the saved file changed since
    // (configurationStale), and when an enabled configuration names no provider (configurationInvalid).
    void saveToPreferences(Completion completion);
    // Remove: forgets the saved configuration (configurationCannotBeRemoved when there is none).
    void removeFromPreferences(Completion completion);

    // Called on `queue` after each change of the saved configuration, by this
    // process or another one. A change made elsewhere has by then replaced the
    // working copy, unless that holds unsaved changes (whose save is then
    // refused as stale).
    FilterConfigurationObservation observeChanges(std::shared_ptr<DispatchQueue> queue, std::function<void()> onChange);

private:
    FilterConfigurationManager(std::filesystem::path file, std::shared_ptr<DispatchQueue> completionQueue);
    void startWatching();
    void savedFileChanged();
    void complete(Completion completion, std::optional<FilterConfigurationError> error);

    struct Observer;

    const std::filesystem::path file_;
    const std::shared_ptr<DispatchQueue> completionQueue_;

    mutable std::mutex mutex_;
    FilterConfiguration working_;
    bool loaded_ = false;
    std::optional<std::string> savedText_;  // the file as last seen (absent: no file)
    FilterConfiguration saved_;             // what it holds
    std::vector<std::shared_ptr<Observer>> observers_;
    std::unique_ptr<FileWatcher> watcher_;
};

}  // namespace kestovar
