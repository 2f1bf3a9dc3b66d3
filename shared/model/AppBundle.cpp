/*
 * Keeps one node of the application tree: its display data, its flags and the two hash sets
 * holding its child bundles and processes. A link lives on both sides, as an owning pointer in the
 * parent's set and a weak pointer in the child, and the add and remove methods change both
 * together. The sets look nodes up by unique key or pid, so these methods also compare object
 * addresses before changing a link. A newer copy can be merged in without touching links or rules.
 */
#include "shared/model/AppBundle.h"

#include <algorithm>
#include <vector>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "shared/model/AppInfo.h"
#include "shared/model/AppProcess.h"
#include "shared/model/ApplicationDirectory.h"
#include "shared/model/Override.h"
#include "shared/model/Rule.h"

namespace kestovar {
namespace {

// The set finds by key or pid, so the entry found may be a different object; it then stays in
// place and the link of `node` is not touched. `unlink` runs only after a real removal.
template <class Set, class Node, class Unlink>
void eraseLinked(Set& set, const std::shared_ptr<Node>& node, Unlink unlink) {
    auto it = set.find(node);
    if (it == set.end() || *it != node) return;
    set.erase(it);
    unlink(*node);
}

// Sets hold one node per identity: whether another object with the node's identity holds its place.
template <class Set, class Node>
bool heldByAnother(const Set& set, const std::shared_ptr<Node>& node) {
    auto it = set.find(node);
    return it != set.end() && *it != node;
}

}  // namespace

// Hash and equality must read the same field, or equal bundles could land in different buckets.
// The key has no setter and update() refuses a different one, so a stored bundle stays where its
// hash put it.
std::size_t BundleKeyHash::operator()(const std::shared_ptr<AppBundle>& b) const {
    return std::hash<std::string>{}(b->uniqueKey());
}
bool BundleKeyEqual::operator()(const std::shared_ptr<AppBundle>& a,
                                const std::shared_ptr<AppBundle>& b) const {
    return a->uniqueKey() == b->uniqueKey();
}
std::size_t ProcessPidHash::operator()(const std::shared_ptr<AppProcess>& p) const {
    return std::hash<std::int32_t>{}(p->pid());
}
bool ProcessPidEqual::operator()(const std::shared_ptr<AppProcess>& a,
                                 const std::shared_ptr<AppProcess>& b) const {
    return a->pid() == b->pid();
}

AppBundle::AppBundle(Decoder& decoder) {
    auto c = decoder.container();
    uniqueKey_ = c.decode<std::string>("uniqueKey");
    allowsBlocking_ = c.decode<bool>("allowsBlocking");
    displayName_ = c.decode<std::string>("displayName");
    identifier_ = c.decode<std::string>("identifier");
    icon_ = c.decode<std::string>("icon");
    hidden_ = c.decode<bool>("hidden");
    path_ = c.decode<std::string>("path");
    localizationHint_ = c.decodeIfPresent<std::string>("localizationHint");
}

AppBundle::AppBundle(std::string identifier, std::string uniqueKey, std::string displayName, std::string path,
                     std::string icon, bool allowsBlocking, bool hidden)
    : uniqueKey_(std::move(uniqueKey)),
      allowsBlocking_(allowsBlocking),
      displayName_(std::move(displayName)),
      identifier_(std::move(identifier)),
      icon_(std::move(icon)),
      hidden_(hidden),
      path_(std::move(path)) {}

// Three cases decide the fields: no override, a group, or a single application. Without an
// override, name and icon come from the path and the flags keep their defaults, blockable and not
// hidden.
AppBundle::AppBundle(const std::string& identifier, std::string uniqueKey, const std::string& path,
                     const std::shared_ptr<const Override>& override)
    : uniqueKey_(std::move(uniqueKey)) {
    const auto fileDisplayName = [&path] {
        return bundleNameWithoutExtension(ApplicationDirectory::current()->displayName(path));
    };
    if (!override) {
        displayName_ = fileDisplayName();
        identifier_ = identifier;
        path_ = path;
        icon_ = path;
        return;
    }
    if (override->type() == Override::OverrideType::group) {
        const auto& appPath = override->appPath();
        identifier_ = appPath ? signingIdentifierForPath(*appPath).value_or(*appPath) : override->uniqueKey();
        path_ = override->uniqueKey();
        icon_ = override->iconPath().value_or("");
        displayName_ = override->displayName();
    } else {
        identifier_ = identifier;
        path_ = path;
        // First match wins: the icon path, then the application path, then the bundle's own path.
        // An override with only the application path /opt/a gives /opt/a.
        icon_ = override->iconPath() ? *override->iconPath() : override->appPath().value_or(path);
        displayName_ = fileDisplayName();
    }
    // The test is on the `path` argument, not on path_, which a group override has replaced with
    // its key. For "kestovar.group.System" the override's flags are ignored.
    if (isSystemGroupKey(path)) {
        allowsBlocking_ = false;
        hidden_ = true;
    } else {
        allowsBlocking_ = override->allowsBlocking();
        hidden_ = override->hidden();
    }
    localizationHint_ = override->bundleForName();
}

void AppBundle::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(uniqueKey_, "uniqueKey");
    c.encode(allowsBlocking_, "allowsBlocking");
    c.encode(displayName_, "displayName");
    c.encode(identifier_, "identifier");
    c.encode(icon_, "icon");
    c.encode(hidden_, "hidden");
    c.encode(path_, "path");
    c.encodeIfPresent(localizationHint_, "localizationHint");
}

void AppBundle::update(const AppBundle& other) {
    // A changed key would leave this bundle under a stale hash in its parent's set, so a copy with
    // another key is refused as a whole.
    if (other.uniqueKey_ != uniqueKey_) {
        plainLog("Bundle uniqueKey mismatch, cannot update");
        return;
    }
    path_ = other.path_;
    allowsBlocking_ = other.allowsBlocking_;
    identifier_ = other.identifier_;
    displayName_ = other.displayName_;
    icon_ = other.icon_;
    hidden_ = other.hidden_;
    localizationHint_ = other.localizationHint_;
}

// Walks up the weak parent links until one is empty. With A above B above C, C answers true for A,
// B and C, while A answers false for C.
bool AppBundle::isSelfOrAncestor(const AppBundle& bundle) const {
    if (bundle.uniqueKey_ == uniqueKey_) return true;
    for (auto ancestor = parent(); ancestor; ancestor = ancestor->parent()) {
        if (ancestor->uniqueKey_ == bundle.uniqueKey_) return true;
    }
    return false;
}

bool AppBundle::addChild(const std::shared_ptr<AppBundle>& bundle) {
    if (!bundle) return false;
    // Both refusals come before the old parent is touched, so a refused bundle keeps its place.
    // Adding A under its grandchild C stops here, since C finds A among its ancestors; without
    // this the upward walk could loop forever.
    if (isSelfOrAncestor(*bundle)) {
        plainLog("AppBundle: Bundle " + escapedOutsideText(bundle->uniqueKey_) + " cannot be added under " +
                 escapedOutsideText(uniqueKey_) + ", it would become its own ancestor");
        return false;
    }
    if (heldByAnother(childrenBundles_, bundle)) {
        plainLog("AppBundle: Bundle " + escapedOutsideText(uniqueKey_) +
                 " already has another child with the key " + escapedOutsideText(bundle->uniqueKey_));
        return false;
    }
    if (auto previous = bundle->parent(); previous && previous.get() != this) previous->removeChild(bundle);
    childrenBundles_.insert(bundle);
    bundle->parent_ = weak_from_this();
    return true;
}

void AppBundle::removeChild(const std::shared_ptr<AppBundle>& bundle) {
    eraseLinked(childrenBundles_, bundle, [](AppBundle& b) { b.parent_.reset(); });
}

void AppBundle::add(const std::shared_ptr<AppProcess>& process) {
    if (!process) return;
    if (heldByAnother(childrenProcesses_, process)) {
        plainLog("AppBundle: Bundle " + escapedOutsideText(uniqueKey_) +
                 " already has another process with the pid " + std::to_string(process->pid()));
        return;
    }
    // The old bundle must let go first: its remove() clears the process's link, which would wipe
    // the new one if it ran after setParentBundle().
    if (auto previous = process->parentBundle(); previous && previous.get() != this)
        previous->remove(process);
    childrenProcesses_.insert(process);
    process->setParentBundle(weak_from_this());
}

void AppBundle::remove(const std::shared_ptr<AppProcess>& process) {
    eraseLinked(childrenProcesses_, process, [](AppProcess& p) { p.setParentBundle({}); });
}

// Links are left standing: when such a child is later added elsewhere, removeChild() or remove()
// is called here, finds no entry and returns, and the link is then overwritten.
void AppBundle::removeAllChildren() {
    childrenBundles_.clear();
    childrenProcesses_.clear();
}

// Names and keys come from the applications' files and paths: escaped and cut.
std::string AppBundle::description() const {
    return escapedOutsideText(displayName_) + " " + escapedOutsideText(identifier_) + " " +
           escapedOutsideText(uniqueKey_);
}

std::string AppBundle::dump(int level) const {
    // A negative level counts as zero; cast unclamped it would become a huge length.
    const std::string indent(static_cast<std::size_t>(std::max(level, 0)), ' ');
    std::string text = indent + "|-" + escapedOutsideText(displayName_) + " " + (hidden_ ? "(HIDDEN)" : "") +
                       " " + (allowsBlocking_ ? "" : "(NO BLOCK)") + " " + escapedOutsideText(identifier_) +
                       " " + std::to_string(childrenProcesses_.size()) + " process(es) " +
                       std::to_string(childrenBundles_.size()) + " bundle(s)\n";
    if (!rules_.empty()) {
        text += indent + "|--- ACTIVE RULES\n";
        for (const auto& rule : rules_) text += indent + "|--- " + (rule ? rule->description() : "") + "\n";
    }
    return text + dumpChildren(level + 2);
}

std::string AppBundle::dumpChildren(int level) const {
    std::string text;
    std::vector<const AppProcess*> processes;
    for (const auto& p : childrenProcesses_) processes.push_back(p.get());
    std::sort(processes.begin(), processes.end(), [](auto* a, auto* b) { return a->pid() < b->pid(); });
    for (const auto* p : processes) text += p->dump(level);
    std::vector<const AppBundle*> bundles;
    for (const auto& b : childrenBundles_) bundles.push_back(b.get());
    // The set has no fixed order, so equal display names fall back to the unique key to keep the
    // dump repeatable.
    std::sort(bundles.begin(), bundles.end(), [](auto* a, auto* b) {
        return a->displayName() != b->displayName() ? a->displayName() < b->displayName()
                                                    : a->uniqueKey() < b->uniqueKey();
    });
    for (const auto* b : bundles) text += b->dump(level);
    return text;
}

}  // namespace kestovar
