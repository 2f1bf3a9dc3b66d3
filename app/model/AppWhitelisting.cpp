/*
 * Builds one set of allowed identifiers at construction and keeps a second, user-edited set that
 * can be replaced later. The first mixes the property list's texts with the fixed entries and is
 * not written again. The second is recomputed from the stored array by each setter call, swapped
 * on the queue when it differs, and then announced to the delegate.
 */
#include "app/model/AppWhitelisting.h"

#include "platform/bundle/Bundle.h"

namespace kestovar {
namespace {

// The two system groups, this application's identifier and its earlier one.
constexpr const char* kFixedEntries[] = {"kestovar.group.System", "kestovar.group.SystemNonEssentials",
                                         "local.kestovar.Kestovar", "local.vandrelco.Kestovar"};

}  // namespace

AppWhitelisting::AppWhitelisting(std::shared_ptr<DispatchQueue> queue)
    : AppWhitelisting(std::move(queue), Bundle::main().propertyListResource("whitelist")) {}

AppWhitelisting::AppWhitelisting(std::shared_ptr<DispatchQueue> queue, const std::optional<PlistValue>& resource)
    : queue_(std::move(queue)) {
    if (const PlistArray* entries = resource ? resource->arrayPtr() : nullptr) {
        for (const PlistValue& entry : *entries)
            if (const std::string* text = entry.stringPtr()) whitelist_.insert(*text);
    }
    whitelist_.insert(std::begin(kFixedEntries), std::end(kFixedEntries));
}

void AppWhitelisting::setUserDefaultsLoopbackWhitelist(PlistArray entries) {
    userDefaultsLoopbackWhitelist_ = std::move(entries);
    updateLoopbackWhitelist();
}

void AppWhitelisting::updateLoopbackWhitelist() {
    std::set<std::string> bundles;
    for (const PlistValue& entry : userDefaultsLoopbackWhitelist_) {
        if (!entry.dictionaryPtr()) continue;
        const PlistValue* bundle = entry.find("bundle");
        const std::string* text = bundle ? bundle->stringPtr() : nullptr;
        // Several dictionaries without a usable "bundle" text collapse into a single empty entry
        // of the set.
        bundles.insert(text ? *text : std::string());
    }
    // Compared as sets, so a reordered array or a repeated bundle changes nothing and the delegate
    // stays quiet.
    if (bundles == loopbackWhitelist_) return;
    // Capturing by reference works because both branches below finish the swap before this
    // function returns.
    auto replace = [&] { loopbackWhitelist_ = std::move(bundles); };
    // Already on the queue (the model's own work): waiting for it would never end.
    if (queue_->isCurrent())
        replace();
    else
        queue_->sync(replace);
    if (delegate) delegate->loopbackWhitelistDidChange();
}

std::string AppWhitelisting::description() const {
    std::string text = "[";
    for (const auto& entry : whitelist_) {
        // Size 1 means only the opening bracket is there, so the first entry gets no separator.
        if (text.size() > 1) text += ", ";
        text += "\"" + entry + "\"";
    }
    return text + "]";
}

}  // namespace kestovar
