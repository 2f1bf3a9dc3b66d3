#pragma once
// A typed settings key: a name, a value type, a default and the store that
// holds it. Making a key registers its default (in stored form) with its
// store, so that plain by-name reads of the store see the default as well.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/UserDefaults.h"
#include "shared/settings/DefaultsValue.h"

namespace kestovar {

enum class DefaultsStore {
    standard,    // the application's own domain
    groupSuite,  // the suite shared with the launcher
};

// The store objects, each opened once on first use and kept for the process.
UserDefaults& userDefaults(DefaultsStore store);

template <typename T>
class Key {
public:
    Key(std::string name, T defaultValue, DefaultsStore store = DefaultsStore::standard)
        : name_(std::move(name)), default_(std::move(defaultValue)), store_(store) {
        if (std::optional<PlistValue> stored = DefaultsValue<T>::toStored(default_))
            defaults().registerDefaults({{name_, std::move(*stored)}});
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    const std::string& name() const { return name_; }
    const T& defaultValue() const { return default_; }
    DefaultsStore store() const { return store_; }

    // The stored value; the default while nothing is stored or what is stored
    // is of the wrong kind (which stays as it is until the next write).
    T read() const { return convert(defaults().object(name_), default_); }

    // Stores the value; for a key that may be absent, absent removes it.
    // Answers whether it reached the file (it applies to this process either way).
    bool write(const T& value) const {
        std::optional<PlistValue> stored = DefaultsValue<T>::toStored(value);
        if (!stored) return defaults().remove(name_);
        return defaults().set(name_, std::move(*stored));
    }

    // Back to the default.
    bool remove() const { return defaults().remove(name_); }

    // Delivers the current value at once, then every change, until released.
    [[nodiscard]] DefaultsObservation observe(std::function<void(const T&)> callback) const {
        return defaults().observe(name_, [fallback = default_, callback = std::move(callback)](
                                             const std::optional<PlistValue>& v) { callback(convert(v, fallback)); });
    }

private:
    UserDefaults& defaults() const { return userDefaults(store_); }

    static T convert(const std::optional<PlistValue>& stored, const T& fallback) {
        if (stored) {
            if (auto value = DefaultsValue<T>::fromStored(*stored)) return std::move(*value);
        }
        return fallback;
    }

    const std::string name_;
    const T default_;
    const DefaultsStore store_;
};

}  // namespace kestovar
