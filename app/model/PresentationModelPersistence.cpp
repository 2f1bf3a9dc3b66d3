/*
 * Moves known bundles between the presentation tree and the Application table. Going out, bundles
 * become plain Application records before anything is queued; coming back, the records become
 * placeholder bundles handed to the model one by one. Everything hangs on the unique id: a
 * '|'-separated key whose first component is the bundle's own and whose remainder is its parent's
 * key. From it come the depth used for ordering and the parent passed to insertPlaceholder. Where
 * an id turns up twice, the first one met wins, in both directions.
 */
#include "app/model/PresentationModelPersistence.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <set>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/profiles/Application.h"
#include "app/profiles/ConfigurationStore.h"

namespace kestovar {

namespace {
// Empty components are dropped, so "b||a" and "|b|a" both give {b, a}, and an empty id gives no
// components. The min turns a missing bar into the end of the string, which lets the last
// component take the same path as the others.
std::vector<std::string> components(const std::string& uniqueId) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= uniqueId.size()) {
        const std::size_t bar = std::min(uniqueId.find('|', start), uniqueId.size());
        if (bar > start) parts.push_back(uniqueId.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}
}  // namespace

PresentationModelPersistence::PresentationModelPersistence(std::shared_ptr<ConfigurationStore> store)
    : store_(std::move(store)) {}

PresentationModelPersistence::Record PresentationModelPersistence::record(const PresentationBundle& bundle) {
    Record r;
    r.uniqueId = bundle.uniqueKey();
    r.identifier = bundle.identifier();
    r.path = bundle.path();
    r.displayedName = bundle.displayName();
    r.icon = bundle.icon();
    r.hidden = bundle.hidden();
    r.allowsBlocking = bundle.allowsBlocking();
    return r;
}

// Drops the first component and joins the rest: "c|b|a" gives "b|a", and "b|a" gives "a". Since
// the key is rebuilt from the split components, empty ones vanish from it as well.
std::string PresentationModelPersistence::parentKey(const std::string& uniqueId) {
    const auto parts = components(uniqueId);
    if (parts.size() < 2) return PresentationRootBundle::kUniqueKey;
    std::string key;
    for (std::size_t i = 1; i < parts.size(); ++i) key += (i > 1 ? "|" : "") + parts[i];
    return key;
}

std::vector<PresentationModelPersistence::Record> PresentationModelPersistence::orderedForLoading(
    std::vector<Record> records) {
    // A parent's key has exactly one component fewer than its child's, so sorting by count hands
    // "a" to the model before "b|a", and that before "c|b|a". Records of equal depth keep the
    // order they were fetched in.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return components(a.uniqueId).size() < components(b.uniqueId).size();
    });
    return records;
}

// Find-or-insert by unique id, so a record is never entered twice.
void PresentationModelPersistence::write(const std::vector<Record>& records, const char* context) {
    // The records are captured by value because the work may run after the caller's vector is
    // gone. The context is kept as a bare pointer, so callers must pass text that outlives the
    // completion handler, such as a string literal.
    store_->perform(
        [records](StoreSession& session) {
            // Application::record is not given the identifier, so this statement fills it in. It
            // has to run after that call: an UPDATE changes nothing while the row does not exist.
            SQLite::Statement identifier(session.db(), "UPDATE Application SET identifier = ? WHERE uniqueId = ?");
            for (const auto& r : records) {
                Application::record(r.uniqueId, r.path, r.displayedName, r.icon, r.allowsBlocking, r.hidden, session);
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so from the second record on this must come before the binds.
                identifier.reset();
                identifier.bind(1, r.identifier);
                identifier.bind(2, r.uniqueId);
                identifier.exec();
            }
            if (auto error = session.save()) throw StoreException(*error);
        },
        [log = log_, context](StoreOutcome outcome) {
            if (outcome) log.error("Error saving context: {} ({})", outcome->description, context);
        });
}

void PresentationModelPersistence::storeBundle(std::shared_ptr<PresentationBundle> bundle) {
    // The root needs no row of its own: parentKey falls back on its fixed key for ids with a
    // single component.
    if (!bundle || bundle->uniqueKey() == PresentationRootBundle::kUniqueKey) return;
    write({record(*bundle)}, "recording a bundle");
}

void PresentationModelPersistence::save(PresentationAppTreeModel& model) {
    log_.info("Saving known bundles information");
    std::vector<Record> records;
    std::set<std::string> seen;
    bool duplicates = false;
    PresentationAppTreeModel::visit(model.root, true, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        // The root's key enters the set too, so a second bundle carrying it counts as a duplicate.
        // The flag makes one log line out of any number of repeats.
        if (!seen.insert(bundle->uniqueKey()).second) {
            duplicates = true;
            return;
        }
        if (bundle->uniqueKey() != PresentationRootBundle::kUniqueKey) records.push_back(record(*bundle));
    });
    if (duplicates)
        log_.error("Data corruption: Memory map contains non-unique values, duplicate entries will be ignored.");
    write(records, "saving the tree");
}

void PresentationModelPersistence::load(PresentationAppTreeModel& model) {
    log_.info("Loading known bundles information");
    std::weak_ptr<PresentationAppTreeModel> weakModel = model.shared_from_this();
    // Neither closure captures this object; the logger is copied and the helpers are static, so a
    // load in progress does not depend on its lifetime. The model is held weakly for the same
    // reason: a pending load must not keep it alive.
    store_->perform([weakModel, log = log_](StoreSession& session) {
        std::vector<Record> records;
        std::set<std::string> seen;
        bool duplicates = false;
        for (const auto& a : Application::fetchAll(session)) {
            if (!seen.insert(a.uniqueId).second) {
                duplicates = true;
                continue;
            }
            records.push_back(a);
        }
        if (duplicates)
            log.error("Fetched application records contained non-unique Ids, ignoring duplicate entries. This is an "
                      "error and likely a result of data corruption.");
        records = orderedForLoading(std::move(records));
        // A live model is needed just to reach its queue. The inner closure locks again, because
        // the model may go away before that queue gets to it.
        auto target = weakModel.lock();
        if (!target) return;
        target->queue->async([weakModel, records = std::move(records)] {
            auto model = weakModel.lock();
            if (!model) return;
            for (const auto& r : records) {
                auto placeholder = std::make_shared<PresentationBundle>(r.identifier, r.uniqueId, r.displayedName,
                                                                        r.path, r.icon, r.allowsBlocking, r.hidden);
                // The flag is set before insertPlaceholder, so the model receives the bundle
                // already marked as a placeholder.
                placeholder->setPlaceholder(true);
                placeholder->objectWillChange().send(true);
                // The stored displayed name stands in as the localized name too, as the record
                // carries no other.
                placeholder->setLocalizedDisplayName(placeholder->displayName());
                model->insertPlaceholder(placeholder, parentKey(r.uniqueId));
            }
        });
    });
}

void PresentationModelPersistence::flush() { store_->flush(); }

}  // namespace kestovar
