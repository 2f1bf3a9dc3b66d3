/*
 * Keeps a filter configuration as JSON text on disk beside an in-memory working copy that the
 * setters edit. Load, save and remove do their file work under one mutex, then hand the outcome to
 * the completion queue once it is released. The text last seen on disk is remembered: save
 * compares the file with it to detect another writer, and the file watcher's handler uses it to
 * tell new content from known content. A load must succeed before a save is accepted. Observers
 * are notified on their own queues after the watcher reports a change.
 */
#include "platform/netext/FilterConfiguration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/defaults/FileWatcher.h"
#include "platform/log/Log.h"
#include "platform/core/AtomicFile.h"
#include "platform/sysext/StateDirectory.h"

namespace kestovar {
namespace {

using Code = FilterConfigurationErrorCode;
using json = nlohmann::json;

const Logger& filterConfigurationLog() {
    static const Logger logger("FilterConfiguration");
    return logger;
}

// Missing rights and a read-only file system become the permission error; any other system error
// is reported as internal.
FilterConfigurationError ioError(const std::string& what, const std::error_code& ec) {
    bool denied = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
                  ec == std::errc::read_only_file_system;
    return {denied ? Code::configurationPermissionDenied : Code::configurationInternalError,
            what + ": " + ec.message()};
}

// The provider member is left out when there is none, which decode() reads back as absent. The
// JSON library keeps object keys sorted, so equal configurations give equal text.
std::string encode(const FilterConfiguration& c) {
    json object = {{"enabled", c.enabled},
                   {"localizedDescription", c.localizedDescription},
                   {"grade", static_cast<int>(c.grade)}};
    if (c.providerConfiguration) {
        const auto& p = *c.providerConfiguration;
        object["providerConfiguration"] = {{"filterSockets", p.filterSockets},
                                           {"filterPackets", p.filterPackets},
                                           {"filterDataProviderBundleIdentifier", p.filterDataProviderBundleIdentifier}};
    }
    return object.dump(2) + "\n";
}

// Reads one optional member of the expected type; false when it has another type.
template <typename T>
bool readMember(const json& object, const char* name, T& out) {
    auto it = object.find(name);
    // A missing member is accepted and leaves out at its default, so a file without some members
    // still loads.
    if (it == object.end()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else {
        // Only integers pass for a number: 2 is accepted, while 2.0 and "2" are refused.
        if (!it->is_number_integer()) return false;
    }
    out = it->get<T>();
    return true;
}

std::optional<FilterConfiguration> decode(const std::string& text, std::string& problem) {
    // With exceptions off, malformed text yields a discarded value, which the next check turns
    // into an ordinary failure.
    json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
        problem = "not a JSON object";
        return std::nullopt;
    }
    FilterConfiguration c;
    // Read through an int, because the value must be checked before it becomes an enum. Starting
    // from the default means that a missing grade stays firewall.
    int grade = static_cast<int>(c.grade);
    if (!readMember(object, "enabled", c.enabled) || !readMember(object, "localizedDescription", c.localizedDescription) ||
        !readMember(object, "grade", grade)) {
        problem = "a member has the wrong type";
        return std::nullopt;
    }
    // A grade of 3 ends here with "unknown grade 3"; the cast below relies on the value being 1 or
    // 2.
    if (grade != 1 && grade != 2) {
        problem = "unknown grade " + std::to_string(grade);
        return std::nullopt;
    }
    c.grade = static_cast<FilterGrade>(grade);
    if (auto it = object.find("providerConfiguration"); it != object.end() && !it->is_null()) {
        FilterProviderConfiguration p;
        // The object check must come first: find() on an array or a number finds nothing, and
        // readMember would take that for members left at their defaults.
        if (!it->is_object() || !readMember(*it, "filterSockets", p.filterSockets) ||
            !readMember(*it, "filterPackets", p.filterPackets) ||
            !readMember(*it, "filterDataProviderBundleIdentifier", p.filterDataProviderBundleIdentifier)) {
            problem = "the provider configuration is malformed";
            return std::nullopt;
        }
        c.providerConfiguration = p;
    }
    return c;
}

// Run on save, not on load. A provider must be complete even while the filter is disabled; having
// no provider is fine only when disabled. The first problem found is returned.
std::optional<FilterConfigurationError> validate(const FilterConfiguration& c) {
    if (c.providerConfiguration) {
        const auto& p = *c.providerConfiguration;
        if (p.filterDataProviderBundleIdentifier.empty())
            return FilterConfigurationError{Code::configurationInvalid, "The filter provider has no bundle identifier"};
        if (!p.filterSockets && !p.filterPackets)
            return FilterConfigurationError{Code::configurationInvalid, "The filter provider filters neither sockets nor packets"};
    } else if (c.enabled) {
        return FilterConfigurationError{Code::configurationInvalid, "An enabled filter configuration needs a provider"};
    }
    return std::nullopt;
}

// The saved text; absent when there is no file. Fills `error` on a read failure.
std::optional<std::string> readSaved(const std::filesystem::path& file, std::optional<FilterConfigurationError>& error) {
    std::error_code ec;
    auto text = readSmallFile(file, ec, 256 * 1024);
    // A missing file is not an error: the caller gets no text and no error, and treats that as
    // nothing saved. Callers must therefore look at error before they interpret an absent text.
    if (ec && ec != std::errc::no_such_file_or_directory) error = ioError("Cannot read the filter configuration", ec);
    return text;
}

}  // namespace

std::string FilterConfigurationError::localizedDescription() const { return message; }

struct FilterConfigurationManager::Observer {
    std::shared_ptr<DispatchQueue> queue;
    std::function<void()> onChange;
    // Atomic because cancelling may happen on one thread while the observer's queue reads the flag
    // on another.
    std::atomic<bool> active{true};
};

std::shared_ptr<FilterConfigurationManager> FilterConfigurationManager::shared() {
    // Created on the first call and held by this static, so each caller shares one working copy.
    static const auto manager = make(sessionStateDirectory() / "filter-configuration.json", DispatchQueue::main());
    return manager;
}

std::shared_ptr<FilterConfigurationManager> FilterConfigurationManager::make(
    std::filesystem::path file, std::shared_ptr<DispatchQueue> completionQueue) {
    std::shared_ptr<FilterConfigurationManager> manager(
        new FilterConfigurationManager(std::move(file), std::move(completionQueue)));
    // Watching starts here and not in the constructor because weak_from_this() gives an empty
    // pointer until a shared_ptr owns the object.
    manager->startWatching();
    return manager;
}

FilterConfigurationManager::FilterConfigurationManager(std::filesystem::path file,
                                                       std::shared_ptr<DispatchQueue> completionQueue)
    : file_(std::move(file)), completionQueue_(completionQueue ? std::move(completionQueue) : DispatchQueue::main()) {}

// Defined here because the header only forward-declares FileWatcher, and destroying the unique_ptr
// needs the complete type.
FilterConfigurationManager::~FilterConfigurationManager() = default;

void FilterConfigurationManager::startWatching() {
    std::error_code ec;
    // The folder is created before the watcher is set up on a file in it. A failure is only
    // logged, and the watcher is still created.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) filterConfigurationLog().error("Cannot create {}: {}", file_.parent_path().string(), ec.message());
    // The manager owns the watcher, so a strong pointer in its callback would keep the manager
    // alive for good.
    std::weak_ptr<FilterConfigurationManager> weak = weak_from_this();
    watcher_ = std::make_unique<FileWatcher>(file_, [weak] {
        if (auto self = weak.lock()) self->savedFileChanged();
    });
}

// Takes over foreign content if possible, then notifies observers in either case. loaded_ is left
// alone, so a takeover does not replace the first load.
void FilterConfigurationManager::savedFileChanged() {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        std::optional<FilterConfigurationError> error;
        auto text = readSaved(file_, error);
        // After a save by this manager the text already equals savedText_, so nothing is decoded
        // again. If there are unsaved edits, savedText_ deliberately keeps its old value, and the
        // next save sees the mismatch and reports the configuration as stale.
        if (!error && text != savedText_ && working_ == saved_) {
            // Another writer, and nothing here to lose: take over what it saved.
            std::string problem;
            if (!text) {
                savedText_.reset();
                saved_ = working_ = FilterConfiguration{};
            } else if (auto decoded = decode(*text, problem)) {
                savedText_ = text;
                saved_ = working_ = *decoded;
            } else {
                // savedText_ stays at the earlier content, so a save is refused as long as the
                // unreadable text is in the file.
                filterConfigurationLog().error("Changed filter configuration {} cannot be read: {}", file_.string(), problem);
            }
        }
        // Copied under the lock so the list can be walked after it is released, while other
        // threads add or remove observers.
        observers = observers_;
    }
    for (auto& observer : observers) {
        observer->queue->async([observer] {
            // Checked when the block runs, not when it is queued, so an observer cancelled in
            // between is no longer called.
            if (observer->active) observer->onChange();
        });
    }
}

FilterConfigurationObservation FilterConfigurationManager::observeChanges(std::shared_ptr<DispatchQueue> queue,
                                                                         std::function<void()> onChange) {
    auto observer = std::make_shared<Observer>();
    observer->queue = std::move(queue);
    observer->onChange = std::move(onChange);
    {
        std::lock_guard lock(mutex_);
        observers_.push_back(observer);
    }
    std::weak_ptr<FilterConfigurationManager> weak = weak_from_this();
    // The weak pointer lets an observation outlive its manager. Clearing the flag first silences
    // notifications already waiting in the queue; erasing the entry then stops new ones.
    return FilterConfigurationObservation([weak, observer] {
        observer->active = false;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            std::erase(self->observers_, observer);
        }
    });
}

// Call this only after mutex_ is released. Errors are logged even without a completion, and the
// callback is queued, so it can call back into the manager without meeting a lock held by its own
// operation.
void FilterConfigurationManager::complete(Completion completion, std::optional<FilterConfigurationError> error) {
    if (error) filterConfigurationLog().error("{}", error->message);
    if (!completion) return;
    completionQueue_->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void FilterConfigurationManager::loadFromPreferences(Completion completion) {
    std::optional<FilterConfigurationError> error;
    {
        std::lock_guard lock(mutex_);
        auto text = readSaved(file_, error);
        std::string problem;
        // A failed read changes nothing, including loaded_, so an earlier successful load stays
        // valid.
        if (error) {
            // keep the working copy
        } else if (!text) {
            savedText_.reset();
            saved_ = working_ = FilterConfiguration{};
            // Finding no file counts as a load; otherwise the very first configuration could never
            // be saved.
            loaded_ = true;
        } else if (auto decoded = decode(*text, problem)) {
            savedText_ = text;
            // Unsaved edits in the working copy are replaced here.
            saved_ = working_ = *decoded;
            loaded_ = true;
        } else {
            // The damaged file is renamed with the current time in seconds as suffix. The working
            // copy and loaded_ stay as they were, and the message names the new place only if the
            // rename worked.
            auto aside = file_;
            aside += ".corrupt-" + std::to_string(std::time(nullptr));
            std::error_code ec;
            std::filesystem::rename(file_, aside, ec);
            error = FilterConfigurationError{
                Code::configurationInvalid,
                "The filter configuration " + file_.string() + " is damaged (" + problem + ")" +
                    (ec ? "" : "; kept as " + aside.string())};
        }
    }
    complete(std::move(completion), std::move(error));
}

// The checks run in order: loaded, valid, unchanged on disk. Only then is the file written, so a
// refused save leaves both the file and the working copy as they were.
void FilterConfigurationManager::saveToPreferences(Completion completion) {
    std::optional<FilterConfigurationError> error;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_) {
            error = FilterConfigurationError{Code::configurationStale, "Load the filter configuration before saving it"};
        } else if (auto invalid = validate(working_)) {
            error = invalid;
        } else {
            auto current = readSaved(file_, error);
            // If the load saw text A and another process then wrote B, B differs from savedText_
            // and is not overwritten. A file deleted or newly created since then differs as well,
            // because an absent text never equals a present one.
            if (!error && current != savedText_) {
                error = FilterConfigurationError{Code::configurationStale,
                                                 "The saved filter configuration changed since it was loaded"};
            }
            if (!error) {
                std::string text = encode(working_);
                std::error_code ec;
                if (writeFileAtomically(file_, text, 0644, ec)) {
                    // Updated only after a successful write. After a failure the edits still count
                    // as unsaved, and the save can be tried again.
                    savedText_ = text;
                    saved_ = working_;
                } else {
                    error = ioError("Cannot save the filter configuration", ec);
                }
            }
        }
    }
    complete(std::move(completion), std::move(error));
}

void FilterConfigurationManager::removeFromPreferences(Completion completion) {
    std::optional<FilterConfigurationError> error;
    {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        // remove() returns false both when it fails and when there was no file; ec tells the two
        // apart.
        if (!std::filesystem::remove(file_, ec)) {
            error = ec ? ioError("Cannot remove the filter configuration", ec)
                       : FilterConfigurationError{Code::configurationCannotBeRemoved, "No filter configuration is saved"};
        } else {
            savedText_.reset();
            // Unsaved edits go too. With savedText_ absent, a later save matches the missing file
            // and can create it again.
            saved_ = working_ = FilterConfiguration{};
        }
    }
    complete(std::move(completion), std::move(error));
}

// The getters return copies taken under the lock. Use this one when several fields must belong
// together, since separate getters lock separately and a change can fall between them.
FilterConfiguration FilterConfigurationManager::configuration() const {
    std::lock_guard lock(mutex_);
    return working_;
}
bool FilterConfigurationManager::isEnabled() const {
    std::lock_guard lock(mutex_);
    return working_.enabled;
}
// Setters touch only working_. Its difference from saved_ is what marks edits as unsaved, so
// saved_ must not change along with it.
void FilterConfigurationManager::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    working_.enabled = enabled;
}
std::optional<FilterProviderConfiguration> FilterConfigurationManager::providerConfiguration() const {
    std::lock_guard lock(mutex_);
    return working_.providerConfiguration;
}
void FilterConfigurationManager::setProviderConfiguration(std::optional<FilterProviderConfiguration> configuration) {
    std::lock_guard lock(mutex_);
    working_.providerConfiguration = std::move(configuration);
}
std::string FilterConfigurationManager::localizedDescription() const {
    std::lock_guard lock(mutex_);
    return working_.localizedDescription;
}
void FilterConfigurationManager::setLocalizedDescription(std::string description) {
    std::lock_guard lock(mutex_);
    working_.localizedDescription = std::move(description);
}
FilterGrade FilterConfigurationManager::grade() const {
    std::lock_guard lock(mutex_);
    return working_.grade;
}
void FilterConfigurationManager::setGrade(FilterGrade grade) {
    std::lock_guard lock(mutex_);
    working_.grade = grade;
}

}  // namespace kestovar
