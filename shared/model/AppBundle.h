#pragma once
// An application bundle (or a group of helpers) of the application tree, with
// its child bundles, its processes and the rules that apply to it. Each program
// derives its own bundle class.
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/coding/Coding.h"

namespace kestovar {

class AppBundle;
class AppProcess;
class Override;
class Rule;

// Sets of tree nodes hold each identity once: bundles by unique key, processes by pid.
struct BundleKeyHash {
    std::size_t operator()(const std::shared_ptr<AppBundle>& b) const;
};
struct BundleKeyEqual {
    bool operator()(const std::shared_ptr<AppBundle>& a, const std::shared_ptr<AppBundle>& b) const;
};
struct ProcessPidHash {
    std::size_t operator()(const std::shared_ptr<AppProcess>& p) const;
};
struct ProcessPidEqual {
    bool operator()(const std::shared_ptr<AppProcess>& a, const std::shared_ptr<AppProcess>& b) const;
};

class AppBundle : public std::enable_shared_from_this<AppBundle> {
  public:
    using BundleSet = std::unordered_set<std::shared_ptr<AppBundle>, BundleKeyHash, BundleKeyEqual>;
    using ProcessSet = std::unordered_set<std::shared_ptr<AppProcess>, ProcessPidHash, ProcessPidEqual>;

    // Decoding constructor: the seven shared fields and "localizationHint" when present;
    // no rules, parent or children.
    explicit AppBundle(Decoder& decoder);
    // Memberwise constructor.
    AppBundle(std::string identifier, std::string uniqueKey, std::string displayName, std::string path,
              std::string icon, bool allowsBlocking, bool hidden);
    // A bundle for an application path or a group key, named and flagged after an
    // optional override from the coalescing table.
    AppBundle(const std::string& identifier, std::string uniqueKey, const std::string& path,
              const std::shared_ptr<const Override>& override);
    virtual ~AppBundle() = default;
    AppBundle(const AppBundle&) = delete;
    AppBundle& operator=(const AppBundle&) = delete;

    virtual void encode(Encoder& encoder) const;

    // Takes over the shared fields of a newer copy with the same unique key.
    virtual void update(const AppBundle& other);

    // Child maintenance: the only way links change, so that the tree keeps its shape.
    // A node has at most one parent, is in its parent's set exactly while it links to
    // it, and no bundle is its own ancestor. Program classes add their own bookkeeping.
    //
    // Links `bundle` under this one, taking it out of the set of the parent it had (a
    // move). Refused, logged and nothing changed when `bundle` has this bundle's unique
    // key or an ancestor's (a cycle), or when another object with its key is already a
    // child here. True when `bundle` is a child of this one afterwards.
    virtual bool addChild(const std::shared_ptr<AppBundle>& bundle);
    // Unlinks `bundle` when this very object is a child here; another object with its key stays.
    virtual void removeChild(const std::shared_ptr<AppBundle>& bundle);
    // The same for processes: a process moves from the bundle it had; another object
    // with its pid already here keeps its place and `process` stays where it was.
    virtual void add(const std::shared_ptr<AppProcess>& process);
    virtual void remove(const std::shared_ptr<AppProcess>& process);
    // Empties both child sets; the removed children keep their own links.
    virtual void removeAllChildren();

    // True when `bundle` is this bundle or one of its ancestors (by unique key).
    bool isSelfOrAncestor(const AppBundle& bundle) const;

    // "<displayName> <identifier> <uniqueKey>"
    virtual std::string description() const;
    // This bundle, its rules, its processes (by pid) and its child bundles (by
    // display name, recursively), indented by `level` spaces.
    std::string dump(int level) const;
    // The child processes (by pid) and child bundles (by display name, recursively) at `level`.
    std::string dumpChildren(int level) const;

    const std::vector<std::shared_ptr<Rule>>& rules() const { return rules_; }
    void setRules(std::vector<std::shared_ptr<Rule>> rules) { rules_ = std::move(rules); }
    std::shared_ptr<AppBundle> parent() const { return parent_.lock(); }
    // Read-only: children change through the child maintenance above.
    const BundleSet& childrenBundles() const { return childrenBundles_; }
    const ProcessSet& childrenProcesses() const { return childrenProcesses_; }

    const std::string& uniqueKey() const { return uniqueKey_; }
    bool allowsBlocking() const { return allowsBlocking_; }
    void setAllowsBlocking(bool value) { allowsBlocking_ = value; }
    const std::string& displayName() const { return displayName_; }
    void setDisplayName(std::string value) { displayName_ = std::move(value); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string value) { identifier_ = std::move(value); }
    const std::string& icon() const { return icon_; }
    void setIcon(std::string value) { icon_ = std::move(value); }
    bool hidden() const { return hidden_; }
    void setHidden(bool value) { hidden_ = value; }
    const std::string& path() const { return path_; }
    void setPath(std::string value) { path_ = std::move(value); }
    const std::optional<std::string>& localizationHint() const { return localizationHint_; }
    void setLocalizationHint(std::optional<std::string> value) { localizationHint_ = std::move(value); }

    // Bundles are equal when their unique keys are.
    friend bool operator==(const AppBundle& a, const AppBundle& b) { return a.uniqueKey_ == b.uniqueKey_; }

  private:
    std::vector<std::shared_ptr<Rule>> rules_;
    std::weak_ptr<AppBundle> parent_;
    BundleSet childrenBundles_;
    ProcessSet childrenProcesses_;
    std::string uniqueKey_;
    bool allowsBlocking_ = true;
    std::string displayName_;
    std::string identifier_;
    std::string icon_;
    bool hidden_ = false;
    std::string path_;
    std::optional<std::string> localizationHint_;
};

}  // namespace kestovar
