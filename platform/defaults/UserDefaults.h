#pragma once
// User defaults: named property-list values of one domain, kept in a JSON file
// (see DefaultsLocation.h), with a registration domain of defaults that reads
// see but that is never written, and observation of single names.
//
// All store objects of one domain in a process share their values, registered
// defaults and observers. A change made through any of them is delivered to
// the observers synchronously, on the writing thread; a change written by
// another process is seen through the file and delivered on a watcher thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/DefaultsLocation.h"
#include "platform/defaults/PlistValue.h"

namespace kestovar {

class DefaultsDomain;
struct DefaultsObserver;

// Keeps an observation alive; releasing it (or destroying it) stops delivery.
// Once release returns, the callback is not called again (a delivery running on
// another thread is waited for; releasing from inside the callback is allowed).
class [[nodiscard]] DefaultsObservation {
public:
    DefaultsObservation() = default;
    DefaultsObservation(DefaultsObservation&& other) noexcept = default;
    DefaultsObservation& operator=(DefaultsObservation&& other) noexcept;
    ~DefaultsObservation();

    void release();
    bool active() const { return observer_ != nullptr; }

private:
    friend class UserDefaults;
    friend class DefaultsDomain;
    DefaultsObservation(std::shared_ptr<DefaultsDomain> domain, std::shared_ptr<DefaultsObserver> observer);

    std::shared_ptr<DefaultsDomain> domain_;
    std::shared_ptr<DefaultsObserver> observer_;
};

class UserDefaults {
public:
    // Absent when neither a stored nor a registered value exists.
    using Callback = std::function<void(const std::optional<PlistValue>&)>;

    // Opens a domain, e.g. kGroupDefaultsSuite. Throws std::invalid_argument
    // for a name that cannot be a file name.
    explicit UserDefaults(std::string_view domain);
    // The application's own domain (kStandardDefaultsDomain), made once.
    static UserDefaults& standard();

    const std::string& domain() const;
    const std::filesystem::path& filePath() const;

    // The stored value, else the registered one.
    std::optional<PlistValue> object(std::string_view name) const;
    // Typed reads: absent when nothing is there or the value is of another kind
    // (a double read also takes an integer).
    std::optional<bool> boolValue(std::string_view name) const;
    std::optional<std::int64_t> integerValue(std::string_view name) const;
    std::optional<double> doubleValue(std::string_view name) const;
    std::optional<std::string> stringValue(std::string_view name) const;
    std::optional<Date> dateValue(std::string_view name) const;
    std::optional<PlistData> dataValue(std::string_view name) const;
    std::optional<PlistArray> arrayValue(std::string_view name) const;
    std::optional<PlistDictionary> dictionaryValue(std::string_view name) const;

    // Both answer whether the change reached the file; the change applies to
    // this process either way (a failure is logged). A value nested deeper than
    // kMaxPlistDepth is refused (logged) and changes nothing.
    bool set(std::string_view name, PlistValue value);
    bool remove(std::string_view name);
    // Forgets every stored value of the domain (registered defaults stay).
    bool removePersistentDomain();

    // Adds to the registration domain (kept for as long as a store object of
    // the domain lives; never written to the file).
    void registerDefaults(const PlistDictionary& defaults);
    PlistDictionary registeredDefaults() const;
    // What the file holds, without registered defaults.
    PlistDictionary persistentValues() const;

    // Delivers the current value at once, then each change of the value that
    // reads return for `name`, until the observation is released.
    DefaultsObservation observe(std::string_view name, Callback callback);

private:
    std::shared_ptr<DefaultsDomain> domain_;
};

}  // namespace kestovar
