#pragma once
// The built-in allow list: identifiers, unique keys and paths of applications
// that are allowed when they first appear as top-level bundles (system
// services the machine cannot do without, the system groups, this
// application). It comes from the bundle's "whitelist" property list, an
// array of texts, plus four fixed entries.
//
// A second, user-editable loopback allow list is derived from an array of
// dictionaries (the "bundle" text of each) and replaced as a whole on the
// model's queue; a delegate hears of each change.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/defaults/PlistValue.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

class AppWhitelistingDelegate {
public:
    virtual ~AppWhitelistingDelegate() = default;
    virtual void loopbackWhitelistDidChange() = 0;
};

class AppWhitelisting {
public:
    // Reads the main bundle's "whitelist" resource.
    explicit AppWhitelisting(std::shared_ptr<DispatchQueue> queue);
    // Reads `resource` (the property list's top level; none when it is
    // missing or unreadable): its text elements join the list, others are ignored.
    AppWhitelisting(std::shared_ptr<DispatchQueue> queue, const std::optional<PlistValue>& resource);

    // Fixed after creation; read from the model's queue without locking.
    const std::set<std::string>& whitelist() const { return whitelist_; }
    bool contains(const std::string& pathOrKey) const { return whitelist_.count(pathOrKey) != 0; }

    // Read it on the queue.
    const std::set<std::string>& loopbackWhitelist() const { return loopbackWhitelist_; }

    const PlistArray& userDefaultsLoopbackWhitelist() const { return userDefaultsLoopbackWhitelist_; }
    // Stores the array and recomputes the loopback list from it.
    void setUserDefaultsLoopbackWhitelist(PlistArray entries);
    // Maps each dictionary to its "bundle" text (the empty text when that is
    // missing or not text; elements that are not dictionaries are skipped).
    // When the set differs from the current one it replaces it on the queue,
    // waiting for that, and then tells the delegate on the calling thread.
    void updateLoopbackWhitelist();

    std::shared_ptr<AppWhitelistingDelegate> delegate;

    // ["entry", "entry", ...]
    std::string description() const;

private:
    std::set<std::string> whitelist_;
    std::set<std::string> loopbackWhitelist_;
    std::shared_ptr<DispatchQueue> queue_;
    PlistArray userDefaultsLoopbackWhitelist_;
};

}  // namespace kestovar
