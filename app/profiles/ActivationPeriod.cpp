/*
 * Reads and writes the rows of the weekly schedule and keeps their groups consistent. A group is
 * two levels deep: children carry the head's row id, the head carries none, and group operations
 * find the members through that column. Removing a period first unlinks it, which may promote a
 * child to head, and then deletes the row. The functions run their statements in the caller's
 * session and do not save it, so a change of several steps takes effect as a whole only when the
 * caller saves.
 */
#include "app/profiles/ActivationPeriod.h"

#include <SQLiteCpp/Statement.h>

#include "app/history/SqlValues.h"

namespace kestovar {
namespace {

// readPeriod reads these columns by position, so a change of order here must be made there too.
constexpr const char* periodColumns =
    "id, activationType, dayOfWeek, startTime, duration, repeatType, restrictionType, parent_id, profile_id";

ActivationPeriod readPeriod(SQLite::Statement& q) {
    ActivationPeriod p;
    p.rowId = q.getColumn(0).getInt64();
    p.activationType = q.getColumn(1).getInt();
    p.dayOfWeek = q.getColumn(2).getInt();
    p.startTime = q.getColumn(3).getDouble();
    p.duration = q.getColumn(4).getDouble();
    p.repeatType = q.getColumn(5).getInt();
    p.restrictionType = q.getColumn(6).getInt();
    p.parentRowId = optionalInt64(q.getColumn(7));
    p.profileRowId = optionalInt64(q.getColumn(8));
    return p;
}

// Without a repeat type, null is bound and coalesce falls back to the stored value, so only the
// parent changes.
void setParentAndRepeat(std::int64_t rowId, std::optional<std::int64_t> parent, std::optional<int> repeat,
                        StoreSession& session) {
    SQLite::Statement q(session.db(), "UPDATE ActivationPeriod SET parent_id = ?, "
                                      "repeatType = coalesce(?, repeatType) WHERE id = ?");
    bindOptional(q, 1, parent);
    if (repeat) q.bind(2, *repeat); else q.bind(2);
    q.bind(3, rowId);
    q.exec();
}

void setRepeat(std::int64_t rowId, ActivationPeriod::RepeatType repeat, StoreSession& session) {
    SQLite::Statement q(session.db(), "UPDATE ActivationPeriod SET repeatType = ? WHERE id = ?");
    q.bind(1, static_cast<int>(repeat));
    q.bind(2, rowId);
    q.exec();
}

}  // namespace

// Columns hold plain integers, so a stored value outside the enum, such as 2 here, comes back
// empty instead of being cast.
std::optional<ActivationPeriod::ActivationType> ActivationPeriod::activationTypeFromRaw(int raw) {
    if (raw == 0 || raw == 1) return static_cast<ActivationType>(raw);
    return std::nullopt;
}

std::optional<ActivationPeriod::RepeatType> ActivationPeriod::repeatTypeFromRaw(int raw) {
    if (raw >= 0 && raw <= 2) return static_cast<RepeatType>(raw);
    return std::nullopt;
}

ActivationPeriod ActivationPeriod::insert(ActivationPeriod p, StoreSession& session) {
    SQLite::Statement q(session.db(), "INSERT INTO ActivationPeriod (activationType, dayOfWeek, startTime, duration, "
                                      "repeatType, restrictionType, parent_id, profile_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, p.activationType);
    q.bind(2, p.dayOfWeek);
    q.bind(3, p.startTime);
    q.bind(4, p.duration);
    q.bind(5, p.repeatType);
    q.bind(6, p.restrictionType);
    bindOptional(q, 7, p.parentRowId);
    bindOptional(q, 8, p.profileRowId);
    q.exec();
    // The row id passed in is ignored. The new one must be read before anything else is inserted
    // on this connection.
    p.rowId = session.db().getLastInsertRowid();
    return p;
}

std::optional<ActivationPeriod> ActivationPeriod::find(std::int64_t rowId, StoreSession& session) {
    SQLite::Statement q(session.db(), std::string("SELECT ") + periodColumns + " FROM ActivationPeriod WHERE id = ?");
    q.bind(1, rowId);
    if (!q.executeStep()) return std::nullopt;
    return readPeriod(q);
}

std::vector<ActivationPeriod> ActivationPeriod::fetchAll(StoreSession& session) {
    SQLite::Statement q(session.db(), std::string("SELECT ") + periodColumns + " FROM ActivationPeriod ORDER BY id");
    std::vector<ActivationPeriod> all;
    while (q.executeStep()) all.push_back(readPeriod(q));
    return all;
}

// Ordered by id, so the first entry, which unlink() makes the new head, is predictable.
std::vector<std::int64_t> ActivationPeriod::children(std::int64_t rowId, StoreSession& session) {
    SQLite::Statement q(session.db(), "SELECT id FROM ActivationPeriod WHERE parent_id = ? ORDER BY id");
    q.bind(1, rowId);
    std::vector<std::int64_t> ids;
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    return ids;
}

void ActivationPeriod::update(StoreSession& session) const {
    SQLite::Statement q(session.db(), "UPDATE ActivationPeriod SET activationType = ?, dayOfWeek = ?, startTime = ?, "
                                      "duration = ?, repeatType = ?, restrictionType = ?, parent_id = ?, "
                                      "profile_id = ? WHERE id = ?");
    q.bind(1, activationType);
    q.bind(2, dayOfWeek);
    q.bind(3, startTime);
    q.bind(4, duration);
    q.bind(5, repeatType);
    q.bind(6, restrictionType);
    bindOptional(q, 7, parentRowId);
    bindOptional(q, 8, profileRowId);
    q.bind(9, rowId);
    q.exec();
}

// With head 4 and children 5 and 6, asking for 6 finds head 4 and gives 4, 5 and 6. A single
// period gives just itself, an unknown id an empty set.
std::set<std::int64_t> ActivationPeriod::linkedPeriods(std::int64_t rowId, StoreSession& session) {
    const auto period = find(rowId, session);
    if (!period) return {};
    const std::int64_t head = period->parentRowId.value_or(rowId);
    std::set<std::int64_t> group{head, rowId};
    for (auto child : children(head, session)) group.insert(child);
    return group;
}

// A head hands its children over: if 4 leads 5, 6 and 7, then 5 becomes head and 6 and 7 point to
// it. A child merely drops its parent. An unknown id changes nothing.
void ActivationPeriod::unlink(std::int64_t rowId, StoreSession& session) {
    const auto period = find(rowId, session);
    if (!period) return;
    const auto members = children(rowId, session);
    if (!members.empty())
        relinkRepetitionGroup(members, members.front(), static_cast<int>(members.size()), session);
    if (period->parentRowId) {
        // Counted while this period still points to its head: a count of 1 means the head is about
        // to stand alone. After the next statement the count would no longer include this period.
        if (children(*period->parentRowId, session).size() == 1) setRepeat(*period->parentRowId, RepeatType::none, session);
        setParentAndRepeat(rowId, std::nullopt, std::nullopt, session);
    }
}

// `newHead` must be one of `members`, since its own parent is cleared only when the loop meets it.
// With two or more children it keeps its repeat type, as the group goes on.
void ActivationPeriod::relinkRepetitionGroup(const std::vector<std::int64_t>& members, std::int64_t newHead,
                                             int childCount, StoreSession& session) {
    for (const auto member : members) {
        if (member == newHead) {
            setParentAndRepeat(member, std::nullopt,
                               childCount == 1 ? std::optional<int>(static_cast<int>(RepeatType::none)) : std::nullopt,
                               session);
        } else {
            setParentAndRepeat(member, newHead, std::nullopt, session);
        }
    }
}

void ActivationPeriod::remove(std::int64_t rowId, StoreSession& session) {
    // Out of its group first: the cascade on parent_id would take the children along.
    unlink(rowId, session);
    SQLite::Statement q(session.db(), "DELETE FROM ActivationPeriod WHERE id = ?");
    q.bind(1, rowId);
    q.exec();
}

}  // namespace kestovar
