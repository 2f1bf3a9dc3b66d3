/*
 * Keeps one shared state per defaults domain in the process and answers reads from memory, with a
 * stored value taking precedence over a registered one. A write edits the file's JSON object under
 * the write lock. The resulting object is then decoded and compared with the old values in adopt,
 * the same step that handles reloads triggered by the file watcher. Changed names become numbered
 * deliveries, collected under the state lock and run after the locks are let go, so callbacks may
 * use the store again. The lock order is writeMutex_ first, then mutex_.
 */
#include "platform/defaults/UserDefaults.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/defaults/DefaultsFile.h"
#include "platform/defaults/FileWatcher.h"
#include "platform/defaults/PlistJson.h"
#include "platform/log/Log.h"

namespace kestovar {

// One observation's callback and delivery state. The domain's table, the observation handle and
// pending deliveries share ownership, so a delivery under way on another thread still has a valid
// object after the observer was removed.
struct DefaultsObserver {
    std::string name;
    UserDefaults::Callback callback;
    // Held while the callback runs; recursive so that the callback may release itself.
    std::recursive_mutex mutex;
    // Cleared by release under the mutex. A delivery collected before the release but run after it
    // finds false here and does nothing.
    bool active = true;
    // Each value carries the sequence number of the change that made it; an
    // observer never goes back to an older value, whichever thread delivers.
    std::uint64_t lastSequence = 0;

    // Runs the callback unless the value is outdated. If changes 5 and 6 are delivered by two
    // threads and 6 gets here first, 5 is dropped because 5 <= 6.
    void deliver(std::uint64_t sequence, const std::optional<PlistValue>& value) {
        std::lock_guard lock(mutex);
        if (!active || sequence <= lastSequence) return;
        // Must be set before the callback runs. A callback that changes its own name re-enters
        // here with a higher number, and setting this afterwards would put the older number back.
        lastSequence = sequence;
        callback(value);
    }
};

namespace {

// A notification with its own copy of the value, so that it can run after the domain's locks are
// released.
struct Delivery {
    std::shared_ptr<DefaultsObserver> observer;
    std::uint64_t sequence;
    std::optional<PlistValue> value;
};

// Call this with neither writeMutex_ nor mutex_ held. Both are non-recursive, and a callback that
// reads or sets a default would lock them again on the same thread.
void deliverAll(const std::vector<Delivery>& deliveries) {
    for (const auto& d : deliveries) d.observer->deliver(d.sequence, d.value);
}

const Logger& userDefaultsLog() {
    static const Logger logger("UserDefaults");
    return logger;
}

}  // namespace

// The shared state of one domain in this process.
class DefaultsDomain : public std::enable_shared_from_this<DefaultsDomain> {
public:
    // Finds the live domain for a file or makes one. The lock is held through start, so a second
    // opener of the same domain waits and gets one whose values are already loaded.
    static std::shared_ptr<DefaultsDomain> open(std::string_view name) {
        std::filesystem::path path = defaultsFilePath(name);
        static std::mutex registryMutex;
        // Weak entries let a domain end with its last store object or observation. The map itself
        // is never destroyed, so it can still be used during static destruction.
        static auto* registry = new std::map<std::filesystem::path, std::weak_ptr<DefaultsDomain>>();
        std::lock_guard lock(registryMutex);
        if (auto existing = (*registry)[path].lock()) return existing;
        // The constructor is private, which rules out make_shared. The work in start is a separate
        // step because weak_from_this needs an owning shared_ptr to exist first.
        auto domain = std::shared_ptr<DefaultsDomain>(new DefaultsDomain(std::string(name), path));
        domain->start();
        (*registry)[path] = domain;
        return domain;
    }

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return file_.path(); }

    std::optional<PlistValue> object(std::string_view key) const {
        std::lock_guard lock(mutex_);
        return effective(stored_, key);
    }

    PlistDictionary registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }

    PlistDictionary stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

    // Applies an edit to the file and then to memory. The result says whether the file took it,
    // while memory and observers follow the edit in both cases.
    bool change(const std::function<void(nlohmann::json&)>& edit) {
        std::vector<Delivery> deliveries;
        bool persisted;
        {
            // Held from the snapshot to adopt, so that no other write or reload in this process
            // can come between reading the old object and taking over the new one.
            std::lock_guard writeLock(writeMutex_);
            nlohmann::json current = snapshotJson();
            auto written = file_.update(edit, current);
            persisted = written.has_value();
            if (!persisted) {
                // Keep the change for this process even though the file refused it.
                edit(current);
                written = std::move(current);
            }
            // Memory is updated here without waiting for the watcher. If the watcher later reloads
            // the same content, adopt finds no difference and produces no second delivery.
            deliveries = adopt(*written);
        }
        deliverAll(deliveries);
        return persisted;
    }

    // Merges the defaults over those registered earlier and notifies where the visible value
    // changed. With 1 stored for a name, registering 2 delivers nothing; with nothing stored or
    // registered, it delivers 2.
    void registerDefaults(const PlistDictionary& defaults) {
        std::vector<Delivery> deliveries;
        {
            std::lock_guard lock(mutex_);
            // The old dictionary is copied because the comparison below needs the values from
            // before the merge.
            PlistDictionary before = registered_;
            for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
            ++sequence_;
            for (const auto& [key, value] : defaults) {
                auto old = effectiveIn(stored_, before, key);
                auto now = effective(stored_, key);
                if (old != now) collect(key, now, deliveries);
            }
        }
        deliverAll(deliveries);
    }

    // Registers the observer and hands it the current value. The table entry, sequence number and
    // value are taken under one lock, so a change is either already in that value or collected
    // later with a higher number.
    DefaultsObservation observe(std::string_view key, UserDefaults::Callback callback) {
        auto observer = std::make_shared<DefaultsObserver>();
        observer->name = std::string(key);
        observer->callback = std::move(callback);
        std::uint64_t sequence;
        std::optional<PlistValue> current;
        {
            std::lock_guard lock(mutex_);
            observers_.emplace(observer->name, observer);
            sequence = sequence_;
            current = effective(stored_, key);
        }
        // The handle shares ownership of the domain, which keeps the watcher running while the
        // observation lives. It exists before the first delivery, so a throwing callback still
        // gets the observer removed.
        DefaultsObservation observation(shared_from_this(), observer);
        // If another thread has already delivered a newer change, the sequence check drops this
        // older value.
        observer->deliver(sequence, current);
        return observation;
    }

    // Several observers may share a name, so the entry is matched by pointer. An observer that is
    // no longer listed is ignored.
    void removeObserver(const std::shared_ptr<DefaultsObserver>& observer) {
        std::lock_guard lock(mutex_);
        auto [first, last] = observers_.equal_range(observer->name);
        for (auto it = first; it != last; ++it) {
            if (it->second == observer) {
                observers_.erase(it);
                return;
            }
        }
    }

private:
    DefaultsDomain(std::string name, std::filesystem::path path) : name_(std::move(name)), file_(std::move(path)) {}

    // Called once, by open, before the domain is handed out. A directory that cannot be created is
    // logged, and the domain goes on with its values in memory.
    void start() {
        std::lock_guard writeLock(writeMutex_);
        std::error_code ec;
        std::filesystem::create_directories(file_.path().parent_path(), ec);
        if (ec) userDefaultsLog().error("Cannot create defaults directory {}: {}", file_.path().parent_path().string(), ec.message());
        // Watch before the first read, so that no change falls between the two.
        std::weak_ptr<DefaultsDomain> weak = weak_from_this();
        // The domain owns the watcher, so a strong reference in this callback would form a cycle
        // and the domain would never be destroyed.
        watcher_ = std::make_unique<FileWatcher>(file_.path(), [weak] {
            if (auto self = weak.lock()) self->reload();
        });
        // Without a loadable file the domain starts empty. The returned deliveries can be ignored,
        // since nobody can have observed yet.
        adopt(file_.load().value_or(nlohmann::json::object()));
    }

    void reload() {
        std::vector<Delivery> deliveries;
        {
            std::lock_guard writeLock(writeMutex_);
            // A file that cannot be read now leaves the values as they were.
            auto object = file_.load(snapshotJson());
            if (!object) return;
            deliveries = adopt(*object);
        }
        deliverAll(deliveries);
    }

    nlohmann::json snapshotJson() const {
        std::lock_guard lock(mutex_);
        return storedJson_;
    }

    // Takes the file's object as the stored values; answers the deliveries for
    // every name whose effective value changed.
    std::vector<Delivery> adopt(const nlohmann::json& object) {
        // Decoding happens before mutex_ is taken, so readers are not held up by it. An entry that
        // fails to decode is left out and the others are still used.
        PlistDictionary decoded;
        for (const auto& [key, item] : object.items()) {
            std::string error;
            if (auto value = plistFromJson(item, &error))
                decoded.emplace(key, std::move(*value));
            else
                userDefaultsLog().error("Ignoring unreadable value of {} in {}: {}", key, file_.path().string(), error);
        }
        std::vector<Delivery> deliveries;
        std::lock_guard lock(mutex_);
        ++sequence_;
        // Old values are compared as readers saw them, registered defaults included. With 5
        // registered and nothing stored, storing 5 delivers nothing and storing 6 delivers 6.
        for (const auto& [key, value] : decoded) {
            auto old = effective(stored_, key);
            if (!old || !(*old == value)) collect(key, value, deliveries);
        }
        // Names that vanished from the object fall back to their registered default. Removing a
        // stored 6 over a registered 5 delivers 5, and without a default an absent value is
        // delivered.
        for (const auto& [key, value] : stored_) {
            if (decoded.count(key)) continue;
            auto now = effective(decoded, key);
            if (now != std::optional<PlistValue>(value)) collect(key, now, deliveries);
        }
        // Replaced only after both loops, which need the previous values for comparison.
        stored_ = std::move(decoded);
        // Kept whole, including entries that could not be decoded, so a later edit based on the
        // snapshot does not lose them.
        storedJson_ = object;
        return deliveries;
    }

    // The caller holds mutex_ and has already raised sequence_, because the number is stamped into
    // each delivery here.
    void collect(const std::string& key, const std::optional<PlistValue>& value, std::vector<Delivery>& out) const {
        auto [first, last] = observers_.equal_range(key);
        for (auto it = first; it != last; ++it) out.push_back(Delivery{it->second, sequence_, value});
    }

    // The caller holds mutex_, which guards registered_. The stored dictionary is a parameter so
    // that adopt can ask about the new one before it is in place.
    std::optional<PlistValue> effective(const PlistDictionary& stored, std::string_view key) const {
        return effectiveIn(stored, registered_, key);
    }

    static std::optional<PlistValue> effectiveIn(const PlistDictionary& stored, const PlistDictionary& registered,
                                                 std::string_view key) {
        if (auto it = stored.find(key); it != stored.end()) return it->second;
        if (auto it = registered.find(key); it != registered.end()) return it->second;
        return std::nullopt;
    }

    const std::string name_;
    const DefaultsFile file_;
    // Orders in-process writes and reloads; never held while observers run.
    std::mutex writeMutex_;
    // Guards the value dictionaries, the JSON copy, the sequence and the observer table. When both
    // mutexes are needed, writeMutex_ is taken first.
    mutable std::mutex mutex_;
    PlistDictionary stored_;
    nlohmann::json storedJson_ = nlohmann::json::object();
    PlistDictionary registered_;
    // Starts above an observer's lastSequence of 0, so that the first delivery always passes the
    // check.
    std::uint64_t sequence_ = 1;
    std::multimap<std::string, std::shared_ptr<DefaultsObserver>, std::less<>> observers_;
    // Last member: destroyed first, so no reload runs against a half-destroyed domain.
    std::unique_ptr<FileWatcher> watcher_;
};

// DefaultsObservation

DefaultsObservation::DefaultsObservation(std::shared_ptr<DefaultsDomain> domain,
                                         std::shared_ptr<DefaultsObserver> observer)
    : domain_(std::move(domain)), observer_(std::move(observer)) {}

// The observation held so far is released first; otherwise its observer would stay registered with
// no handle left to stop it. The moved-from handle ends up empty, so its destructor does nothing.
DefaultsObservation& DefaultsObservation::operator=(DefaultsObservation&& other) noexcept {
    if (this != &other) {
        release();
        domain_ = std::move(other.domain_);
        observer_ = std::move(other.observer_);
    }
    return *this;
}

DefaultsObservation::~DefaultsObservation() { release(); }

// May be called repeatedly; later calls find no observer. Taking the observer's mutex waits for a
// callback running on another thread, while a callback releasing itself passes because the mutex
// is recursive.
void DefaultsObservation::release() {
    if (!observer_) return;
    {
        std::lock_guard lock(observer_->mutex);
        observer_->active = false;
    }
    domain_->removeObserver(observer_);
    observer_.reset();
    domain_.reset();
}

// UserDefaults

UserDefaults::UserDefaults(std::string_view domain) : domain_(DefaultsDomain::open(domain)) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* instance = new UserDefaults(kStandardDefaultsDomain);  // lives until exit
    return *instance;
}

const std::string& UserDefaults::domain() const { return domain_->name(); }
const std::filesystem::path& UserDefaults::filePath() const { return domain_->path(); }

std::optional<PlistValue> UserDefaults::object(std::string_view name) const { return domain_->object(name); }

namespace {
// Applies one of the PlistValue accessors to a value that may be absent, so a missing name and a
// value of the wrong kind both come out as absent.
template <typename T, typename Get>
std::optional<T> typed(const std::optional<PlistValue>& value, Get get) {
    if (!value) return std::nullopt;
    return ((*value).*get)();
}
}  // namespace

std::optional<bool> UserDefaults::boolValue(std::string_view name) const {
    return typed<bool>(object(name), &PlistValue::boolValue);
}
std::optional<std::int64_t> UserDefaults::integerValue(std::string_view name) const {
    return typed<std::int64_t>(object(name), &PlistValue::integerValue);
}
std::optional<double> UserDefaults::doubleValue(std::string_view name) const {
    return typed<double>(object(name), &PlistValue::doubleValue);
}
std::optional<std::string> UserDefaults::stringValue(std::string_view name) const {
    return typed<std::string>(object(name), &PlistValue::stringValue);
}
std::optional<Date> UserDefaults::dateValue(std::string_view name) const {
    return typed<Date>(object(name), &PlistValue::dateValue);
}
std::optional<PlistData> UserDefaults::dataValue(std::string_view name) const {
    return typed<PlistData>(object(name), &PlistValue::dataValue);
}
std::optional<PlistArray> UserDefaults::arrayValue(std::string_view name) const {
    return typed<PlistArray>(object(name), &PlistValue::arrayValue);
}
std::optional<PlistDictionary> UserDefaults::dictionaryValue(std::string_view name) const {
    return typed<PlistDictionary>(object(name), &PlistValue::dictionaryValue);
}

bool UserDefaults::set(std::string_view name, PlistValue value) {
    // A file holding it would be set aside as corrupt at the next start.
    if (const auto depth = plistDepth(value); depth > kMaxPlistDepth) {
        userDefaultsLog().error("Not storing {} in {}: nested {} levels deep, more than {}", name, domain_->path().string(), depth,
                    kMaxPlistDepth);
        return false;
    }
    // Encoded once, before any lock is taken. The edit below copies it instead of moving it, so
    // the edit can be applied again to the snapshot if the file refuses the change.
    nlohmann::json encoded = plistToJson(value);
    std::string key(name);
    return domain_->change([&](nlohmann::json& object) { object[key] = encoded; });
}

// Removing a name that is not stored leaves the object unchanged, so observers hear nothing.
bool UserDefaults::remove(std::string_view name) {
    std::string key(name);
    return domain_->change([&](nlohmann::json& object) { object.erase(key); });
}

// Goes through the same path as a single edit, so observers of each removed name get its
// registered default or an absent value.
bool UserDefaults::removePersistentDomain() {
    return domain_->change([](nlohmann::json& object) { object = nlohmann::json::object(); });
}

void UserDefaults::registerDefaults(const PlistDictionary& defaults) { domain_->registerDefaults(defaults); }
PlistDictionary UserDefaults::registeredDefaults() const { return domain_->registered(); }
PlistDictionary UserDefaults::persistentValues() const { return domain_->stored(); }

DefaultsObservation UserDefaults::observe(std::string_view name, Callback callback) {
    return domain_->observe(name, std::move(callback));
}

}  // namespace kestovar
