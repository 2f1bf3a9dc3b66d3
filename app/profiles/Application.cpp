/*
 * Keeps the application records and each profile's states for them in step with maps held in
 * memory. There are two ways to write: saving and synchronising take a whole map, update the
 * states that exist and insert what is left over, while the change writer compares two maps and
 * touches only the differences. A state row refers to an application row, so the application must
 * be found or created before its state is inserted. None of the functions saves the session; that
 * is left to the caller.
 */
#include "app/profiles/Application.h"

#include <SQLiteCpp/Statement.h>

#include <map>
#include <optional>
#include <set>

#include "app/profiles/ProfilesLog.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

// The order must match both the column numbers in readApplication and the member order of
// Application, which is filled positionally.
constexpr const char* applicationColumns =
    "id, uniqueId, identifier, displayedName, path, icon, allowsBlocking, hidden";

Application readApplication(SQLite::Statement& q) {
    return Application{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                       q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                       q.getColumn(6).getInt() != 0,  q.getColumn(7).getInt() != 0};
}

// Ties a stored state's row to the unique id under which the maps in memory know it.
struct ExistingState {
    std::int64_t rowId;
    std::string uniqueId;
};

// Collects the rows before returning, so callers can update or delete states without a query still
// open on the same table.
std::vector<ExistingState> existingStates(std::int64_t profileRowId, StoreSession& session) {
    SQLite::Statement q(session.db(), "SELECT s.id, a.uniqueId FROM ApplicationState s JOIN Application a "
                                      "ON a.id = s.application_id WHERE s.profile_id = ? ORDER BY s.id");
    q.bind(1, profileRowId);
    std::vector<ExistingState> states;
    while (q.executeStep()) states.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString()});
    return states;
}

// Matching entries leave the copy and set the state's switch.
void updateExisting(std::int64_t profileRowId, ApplicationStates& copy, StoreSession& session) {
    SQLite::Statement update(session.db(), "UPDATE ApplicationState SET enabled = ? WHERE id = ?");
    for (const auto& state : existingStates(profileRowId, session)) {
        const auto entry = copy.find(state.uniqueId);
        // A stored state without an entry keeps its value; it is reported but neither changed nor
        // deleted here.
        if (entry == copy.end()) {
            profileLog().error("{} state is not in memory, this should not happen", outside(state.uniqueId));
            continue;
        }
        // SQLite refuses new bindings on a statement that has run until it is reset.
        update.reset();
        // Only the switch is written. The stored userDefined stays, even where the entry's
        // differs.
        update.bind(1, entry->second.enabled ? 1 : 0);
        update.bind(2, state.rowId);
        update.exec();
        // Whatever remains in the copy afterwards has no row yet, and the callers rely on that to
        // decide what to insert. The loop runs over a separate list, so erasing here does not
        // disturb it.
        copy.erase(entry);
    }
}

void insertState(std::int64_t profileRowId, std::int64_t applicationRowId, const std::string& uniqueId, bool enabled,
                 std::optional<bool> userDefined, StoreSession& session) {
    // The test is whether a value was given, not whether it is true: a given false is still
    // written. Without a value the column is left out and takes the schema's default.
    SQLite::Statement insert(session.db(), userDefined ? "INSERT INTO ApplicationState (profile_id, application_id, "
                                                         "enabled, userDefined) VALUES (?, ?, ?, ?)"
                                                       : "INSERT INTO ApplicationState (profile_id, application_id, "
                                                         "enabled) VALUES (?, ?, ?)");
    insert.bind(1, profileRowId);
    insert.bind(2, applicationRowId);
    insert.bind(3, enabled ? 1 : 0);
    if (userDefined) insert.bind(4, *userDefined ? 1 : 0);
    insert.exec();
    profileLog().info("{} -> {}", outside(uniqueId), enabled ? "ENABLED" : "DISABLED");
}

}  // namespace

// For "|abc|def" the first component is empty and skipped, and "abc" is returned. For "||" no
// component has any text, so the whole id comes back.
std::string applicationIdentifier(const std::string& uniqueId) {
    size_t start = 0;
    // Equality is allowed because a trailing separator moves the start to the end of the string,
    // where substr still gives an empty part and the loop ends normally.
    while (start <= uniqueId.size()) {
        const size_t end = uniqueId.find('|', start);
        const std::string part = uniqueId.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) return part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return uniqueId;
}

std::optional<Application> Application::find(const std::string& uniqueId, StoreSession& session) {
    SQLite::Statement q(session.db(),
                        std::string("SELECT ") + applicationColumns + " FROM Application WHERE uniqueId = ?");
    q.bind(1, uniqueId);
    if (!q.executeStep()) return std::nullopt;
    return readApplication(q);
}

std::vector<Application> Application::fetchAll(StoreSession& session) {
    SQLite::Statement q(session.db(), std::string("SELECT ") + applicationColumns + " FROM Application ORDER BY id");
    std::vector<Application> all;
    while (q.executeStep()) all.push_back(readApplication(q));
    return all;
}

Application Application::record(const std::string& uniqueId, const std::string& path, const std::string& displayedName,
                                const std::string& icon, bool allowsBlocking, bool hidden, StoreSession& session) {
    // Updating on conflict, rather than replacing the row, keeps its id, so states that refer to
    // the application stay attached. It needs a uniqueness constraint on uniqueId.
    SQLite::Statement upsert(session.db(), R"(INSERT INTO Application
        (uniqueId, identifier, displayedName, path, icon, allowsBlocking, hidden) VALUES (?, ?, ?, ?, ?, ?, ?)
        ON CONFLICT(uniqueId) DO UPDATE SET identifier = excluded.identifier, displayedName = excluded.displayedName,
            path = excluded.path, icon = excluded.icon, allowsBlocking = excluded.allowsBlocking,
            hidden = excluded.hidden)");
    upsert.bind(1, uniqueId);
    upsert.bind(2, applicationIdentifier(uniqueId));
    upsert.bind(3, displayedName);
    upsert.bind(4, path);
    upsert.bind(5, icon);
    upsert.bind(6, allowsBlocking ? 1 : 0);
    upsert.bind(7, hidden ? 1 : 0);
    upsert.exec();
    // Read back because an update does not set the last inserted row id. The row was just written
    // under this unique id, so the result can be dereferenced.
    return *find(uniqueId, session);
}

// Names, icon and path come from the application, the two switches from the profile's state.
// userTouched is not stored, so a loaded entry does not tell whether the user touched it.
ApplicationStates applicationStates(std::int64_t profileRowId, StoreSession& session) {
    SQLite::Statement q(session.db(), R"(SELECT a.uniqueId, a.displayedName, a.icon, a.path, s.enabled, s.userDefined
        FROM ApplicationState s JOIN Application a ON a.id = s.application_id WHERE s.profile_id = ? ORDER BY s.id)");
    q.bind(1, profileRowId);
    ApplicationStates states;
    while (q.executeStep()) {
        ExtendedAppState state;
        state.displayedName = q.getColumn(1).getString();
        state.icon = q.getColumn(2).getString();
        state.path = q.getColumn(3).getString();
        state.enabled = q.getColumn(4).getInt() != 0;
        state.userDefined = q.getColumn(5).getInt() != 0;
        states[q.getColumn(0).getString()] = state;
    }
    return states;
}

// If the profile has a state for A, and the map holds A, a touched B and an untouched C, then A's
// row is updated, B gets a new row and C gets none.
void saveApplicationStates(std::int64_t profileRowId, const ApplicationStates& states, StoreSession& session) {
    auto copy = states;
    updateExisting(profileRowId, copy, session);
    // What `copy` still holds has no state in the profile yet. Only the user's choices get
    // one: an application without a state follows the default and the allow-lists. A nested
    // choice whose parent has none is shown under a row the profile's list makes for it.
    for (const auto& [uniqueId, entry] : copy) {
        if (!entry.userTouched) continue;
        const auto application = Application::find(uniqueId, session);
        // Unlike syncApplicationStates, this creates no placeholder: a choice for an unknown
        // application is logged and not stored.
        if (!application) {
            profileLog().error("{} bundle is not known, this should not happen", outside(uniqueId));
            continue;
        }
        // No userDefined is passed on, so the new row gets the schema's default for it.
        insertState(profileRowId, application->rowId, uniqueId, entry.enabled, std::nullopt, session);
    }
}

// Updates first, inserts second, deletes last. An id that is both in `states` and in `removing`
// therefore ends without a state, even if its row was created a moment before.
void syncApplicationStates(std::int64_t profileRowId, const ApplicationStates& states,
                           const std::set<std::string>& removing, StoreSession& session) {
    auto copy = states;
    updateExisting(profileRowId, copy, session);
    for (const auto& [uniqueId, entry] : copy) {
        auto application = Application::find(uniqueId, session);
        if (!application) {
            // The placeholder takes its name, path and icon from the entry, allows blocking and is
            // not hidden. A later record() with the same unique id overwrites these values in the
            // same row.
            application = Application::record(uniqueId, entry.path, entry.displayedName, entry.icon, true, false, session);
            profileLog().info("Created dummy bundle {} to hold state {}. This will be updated once the actual bundle "
                              "is loaded.", outside(application->identifier), outside(application->uniqueId));
        }
        insertState(profileRowId, application->rowId, uniqueId, entry.enabled, entry.userDefined, session);
    }
    std::string removed;
    SQLite::Statement remove(session.db(), "DELETE FROM ApplicationState WHERE id = ?");
    // Queried again, because the rows inserted above were not in the list updateExisting worked
    // from.
    for (const auto& state : existingStates(profileRowId, session)) {
        if (!removing.count(state.uniqueId)) continue;
        removed += (removed.empty() ? "" : ",") + state.uniqueId;
        remove.reset();
        remove.bind(1, state.rowId);
        remove.exec();
    }
    profileLog().debug("Ids to remove = {}", removed);
}

namespace {

// Compares just the two columns the change writer stores. A different name, icon, path or
// userTouched does not count as a change.
bool sameStoredState(const ExtendedAppState& a, const ExtendedAppState& b) {
    return a.enabled == b.enabled && a.userDefined == b.userDefined;
}

// Gives the row id a state needs, creating a placeholder application when the unique id is
// unknown.
std::int64_t applicationRowForState(const std::string& uniqueId, const ExtendedAppState& entry, StoreSession& session) {
    if (const auto application = Application::find(uniqueId, session)) return application->rowId;
    const auto application =
        Application::record(uniqueId, entry.path, entry.displayedName, entry.icon, true, false, session);
    profileLog().info("Created dummy bundle {} to hold state {}. This will be updated once the actual bundle "
                      "is loaded.", outside(application.identifier), outside(application.uniqueId));
    return application.rowId;
}

}  // namespace

bool storedStatesDiffer(const ApplicationStates& a, const ApplicationStates& b) {
    // Equal sizes let the loop test only one iterator against its end. The walk in step also
    // relies on both maps giving their keys in the same order.
    if (a.size() != b.size()) return true;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !sameStoredState(i->second, j->second)) return true;
    }
    return false;
}

// Going from A on and B on to A off and C on deletes B's state, writes only `enabled` for A and
// inserts C with both columns.
void writeApplicationStateChanges(std::int64_t profileRowId, const ApplicationStates& before,
                                  const ApplicationStates& after, StoreSession& session) {
    // If the application is unknown the subquery gives null, which equals no id, so nothing is
    // deleted.
    SQLite::Statement remove(session.db(), "DELETE FROM ApplicationState WHERE profile_id = ? AND application_id = "
                                           "(SELECT id FROM Application WHERE uniqueId = ?)");
    for (const auto& [uniqueId, entry] : before) {
        if (after.count(uniqueId)) continue;
        remove.reset();
        remove.bind(1, profileRowId);
        remove.bind(2, uniqueId);
        remove.exec();
        profileLog().info("{} state removed", outside(uniqueId));
    }
    for (const auto& [uniqueId, entry] : after) {
        const auto old = before.find(uniqueId);
        if (old != before.end() && sameStoredState(old->second, entry)) continue;
        // An entry missing from `before` counts as changed in both columns, so its values win even
        // if the store has gained a row for it meanwhile.
        const bool enabledChanged = old == before.end() || old->second.enabled != entry.enabled;
        const bool userDefinedChanged = old == before.end() || old->second.userDefined != entry.userDefined;
        // The state may have come or gone in the store meanwhile (the live states are saved into
        // the current profile while the preferences edit it): insert it or change the columns.
        const char* sql =
            enabledChanged && userDefinedChanged
                ? "INSERT INTO ApplicationState (profile_id, application_id, enabled, userDefined) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT(profile_id, application_id) DO UPDATE SET enabled = excluded.enabled, "
                  "userDefined = excluded.userDefined"
            : enabledChanged
                ? "INSERT INTO ApplicationState (profile_id, application_id, enabled, userDefined) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT(profile_id, application_id) DO UPDATE SET enabled = excluded.enabled"
                : "INSERT INTO ApplicationState (profile_id, application_id, enabled, userDefined) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT(profile_id, application_id) DO UPDATE SET userDefined = excluded.userDefined";
        // Prepared anew for each entry because the text depends on what changed. The insert part
        // names both columns in each case, since a row that has vanished must be rebuilt whole. If
        // the row is there and only `enabled` changed, a userDefined written by someone else in
        // between survives.
        SQLite::Statement upsert(session.db(), sql);
        upsert.bind(1, profileRowId);
        upsert.bind(2, applicationRowForState(uniqueId, entry, session));
        upsert.bind(3, entry.enabled ? 1 : 0);
        upsert.bind(4, entry.userDefined ? 1 : 0);
        upsert.exec();
        profileLog().info("{} -> {}", outside(uniqueId), entry.enabled ? "ENABLED" : "DISABLED");
    }
}

}  // namespace kestovar
