/*
 * Reads and writes profiles, profile groups and profile history as rows of the store, through the
 * edit session the caller passes in. Groups and profiles share the table ProfileItem and are told
 * apart by isGroup and isProfile; the profile lookups go through selectProfiles() and
 * readProfile(), which leave groups out. A Profile is a plain copy of its row: changing a field
 * has no effect on the store until update() or updateColumns() writes it, while setLocalizedName()
 * writes the name at once. The history is tied to a profile by profileId, not by row id.
 */
#include "app/profiles/Profile.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "app/calendar/ResetPeriods.h"
#include "app/history/SqlValues.h"
#include "app/profiles/ConfigurationStore.h"
#include "platform/netenv/NetworkServiceType.h"
#include "app/profiles/ProfileNames.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

// readProfile() fetches these by position, so a column added, removed or moved here needs the same
// change to its indexes there.
constexpr const char* profileColumns =
    R"(id, displayedName, "order", parent_id, profileId, type, iconType, created, color, flags, trafficLimit,
       trafficLimitThreshold, trafficLimitAction, trafficLimitWarningThreshold, trafficLimitWarningAction,
       trafficLimitResetType, trafficLimitResetDate, resetDate, showInSelectionMenu, requestFilter,
       defaultForUnknownNetworks, defaultForUnknownAppState)";

// Reads four numbers separated by spaces, as formatColor() writes them. A null column, or text
// with fewer than four numbers such as "0.5 0.25 0.75", gives no colour instead of a partly filled
// one.
std::optional<ScheduleColor> parseColor(const SQLite::Column& column) {
    if (!column.isText()) return std::nullopt;
    std::istringstream in(column.getString());
    ScheduleColor color;
    if (!(in >> color.red >> color.green >> color.blue >> color.alpha)) return std::nullopt;
    return color;
}

// fmt prints the shortest digits that read back as the same value, so a colour does not drift when
// it is saved and loaded repeatedly.
std::string formatColor(const ScheduleColor& c) { return fmt::format("{} {} {} {}", c.red, c.green, c.blue, c.alpha); }

// SQLite reads a null number as 0. The parent, the colour and the reset date therefore have their
// own null handling, since for them "not set" differs from zero.
Profile readProfile(SQLite::Statement& q) {
    Profile p;
    p.rowId = q.getColumn(0).getInt64();
    p.displayedName = q.getColumn(1).getString();
    p.order = q.getColumn(2).getInt();
    p.parentRowId = optionalInt64(q.getColumn(3));
    p.profileId = q.getColumn(4).getInt64();
    p.type = q.getColumn(5).getInt();
    p.iconType = q.getColumn(6).getInt();
    p.created = Date::sinceReferenceDate(q.getColumn(7).getDouble());
    p.color = parseColor(q.getColumn(8));
    p.flags = q.getColumn(9).getInt();
    p.trafficLimit = q.getColumn(10).getInt64();
    p.trafficLimitThreshold = q.getColumn(11).getDouble();
    p.trafficLimitAction = q.getColumn(12).getInt();
    p.trafficLimitWarningThreshold = q.getColumn(13).getDouble();
    p.trafficLimitWarningAction = q.getColumn(14).getInt();
    p.trafficLimitResetType = q.getColumn(15).getInt();
    p.trafficLimitResetDate = q.getColumn(16).getInt();
    if (!q.getColumn(17).isNull()) p.resetDate = Date::sinceReferenceDate(q.getColumn(17).getDouble());
    p.showInSelectionMenu = q.getColumn(18).getInt() != 0;
    p.requestFilter = q.getColumn(19).getInt() != 0;
    p.defaultForUnknownNetworks = q.getColumn(20).getInt() != 0;
    p.defaultForUnknownAppState = q.getColumn(21).getInt() != 0;
    return p;
}

// The condition becomes part of the SQL text, so callers pass fixed text with placeholders and
// supply the values through bind, which may be null when there are none. The parentheses matter
// for a condition with OR: AND binds tighter, so without them the second half of
// fetchSelectable()'s condition would also let groups through.
std::vector<Profile> selectProfiles(StoreSession& session, const std::string& where,
                                    const std::function<void(SQLite::Statement&)>& bind) {
    SQLite::Statement q(session.db(),
                        fmt::format("SELECT {} FROM ProfileItem WHERE isProfile = 1 AND ({}) ORDER BY id",
                                    profileColumns, where));
    if (bind) bind(q);
    std::vector<Profile> profiles;
    while (q.executeStep()) profiles.push_back(readProfile(q));
    return profiles;
}

// The rows come ordered by id, so among several matches the one with the lowest row id wins.
std::optional<Profile> first(std::vector<Profile> profiles) {
    if (profiles.empty()) return std::nullopt;
    return std::move(profiles.front());
}

StoreError profileError(ProfileErrorCode code, std::string description) {
    return StoreError{profileErrorDomain, static_cast<int>(code), std::move(description)};
}

// Looks at the whole table, so a group's name blocks a profile's name too. The excepted row is the
// item being renamed, which may keep its own name.
bool nameInUse(const std::string& name, std::int64_t exceptRowId, StoreSession& session) {
    SQLite::Statement q(session.db(), "SELECT 1 FROM ProfileItem WHERE displayedName = ? AND id != ?");
    q.bind(1, name);
    q.bind(2, exceptRowId);
    return q.executeStep();
}

}  // namespace

// The range check comes before the cast because a stored number can be anything; the cast relies
// on the enumerators being numbered 0 to 2.
std::optional<ProfileType> profileTypeFromRaw(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<ProfileType>(raw);
}

std::string description(ProfileType type) {
    switch (type) {
        case ProfileType::none: return "None";
        case ProfileType::automatic: return "Automatic";
        case ProfileType::manual: return "Manual";
    }
    // Reached only by a value cast from a number outside the enumeration.
    return "None";
}

// Like profileTypeFromRaw(), gives nothing for a number outside 0 to 2, so the caller has to
// choose what an unknown action means.
std::optional<TrafficLimitAction> trafficLimitActionFromRaw(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<TrafficLimitAction>(raw);
}

// The first three components are 212, 30 and 43 divided by 256, which binary floating point holds
// exactly.
ScheduleColor defaultScheduleColor() { return ScheduleColor{0.828125, 0.1171875, 0.16796875, 1.0}; }

// Finds groups as well as profiles, and the lowest row id if the name occurs more than once.
// Profile::find() is the variant restricted to profiles.
std::optional<ProfileItem> ProfileItem::find(const std::string& displayedName, StoreSession& session) {
    SQLite::Statement q(session.db(),
                        R"(SELECT id, displayedName, "order", isGroup, parent_id FROM ProfileItem
                           WHERE displayedName = ? ORDER BY id LIMIT 1)");
    q.bind(1, displayedName);
    if (!q.executeStep()) return std::nullopt;
    return ProfileItem{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt(),
                       q.getColumn(3).getInt() != 0, optionalInt64(q.getColumn(4))};
}

// The result is put together from the arguments and the new row id without reading the row back. A
// new group has no parent until setParent() gives it one.
ProfileItem ProfileItem::createGroup(const std::string& name, int order, StoreSession& session) {
    plainLog("Creating profileItem " + escapedOutsideText(name));
    SQLite::Statement insert(session.db(),
                             R"(INSERT INTO ProfileItem (displayedName, "order", isGroup) VALUES (?, ?, 1))");
    insert.bind(1, name);
    insert.bind(2, order);
    insert.exec();
    return ProfileItem{session.db().getLastInsertRowid(), name, order, true, std::nullopt};
}

// Counts direct children only; the contents of a nested group are not added.
int ProfileItem::count(std::int64_t rowId, StoreSession& session) {
    SQLite::Statement q(session.db(), "SELECT count(*) FROM ProfileItem WHERE parent_id = ?");
    q.bind(1, rowId);
    // An aggregate without GROUP BY yields exactly one row even when nothing matches, so the
    // step's result needs no check and an empty group gives 0.
    q.executeStep();
    return q.getColumn(0).getInt();
}

// An empty parent is stored as null, which takes the item out of its group. A Profile already in
// memory keeps its old parentRowId, and a later update() from it would write that back.
void ProfileItem::setParent(std::int64_t itemRowId, std::optional<std::int64_t> parentRowId, StoreSession& session) {
    SQLite::Statement update(session.db(), "UPDATE ProfileItem SET parent_id = ? WHERE id = ?");
    bindOptional(update, 1, parentRowId);
    update.bind(2, itemRowId);
    update.exec();
}

// Tests the stored name, not the translated one, so the answer does not change with the user's
// language.
bool Profile::isDefault() const { return displayedName == noProfileName; }

std::string Profile::localizedName() const {
    return isDefault() ? localizedDefaultProfileName() : displayedName;
}

void Profile::setLimitsTraffic(bool limits) {
    // Sets or clears this one flag and leaves the other bits of flags as they are.
    flags = limits ? (flags | limitsTrafficFlag) : (flags & ~limitsTrafficFlag);
}

// A raw type that matches no known service gives an empty string, which is different from the
// known kind "unknown" with its own label. The wired kinds and Bluetooth share one label.
std::string Profile::networkTypeDescription() const {
    const auto kind = networkServiceType(type);
    if (!kind) return "";
    switch (*kind) {
        case NetworkServiceType::unknown:
            return localized("Unknown type", "Profile primary connection name : unknown");
        case NetworkServiceType::ethernet:
        case NetworkServiceType::ppp:
        case NetworkServiceType::usb:
        case NetworkServiceType::bluetooth:
        case NetworkServiceType::firewire:
            return localized("Wired or Bluetooth", "Profile primary connection name : wired / bluetooth");
        case NetworkServiceType::wifi:
            return localized("WiFi", "Profile primary connection name : WiFi");
        case NetworkServiceType::ipsec:
            return localized("IPSec", "Profile primary conneciton name: IPSec VPN");
        case NetworkServiceType::manual:
            return localized("Manual", "Profile primary connection name : manually-created profile");
        case NetworkServiceType::anyService:
            return localized("Default when no profiles in use",
                             "Profile primary connection name : default when no profile in use");
    }
    return "";
}

// Works out the interval whose traffic counts towards the limit, in three steps: the automatic
// period from the reset type, an open interval when there is none, and a later start after a
// manual reset. For example, with a daily reset, now at 15:00 and a manual reset at 09:00 today,
// the interval runs from 09:00 to the next midnight; a manual reset from yesterday changes
// nothing. A profile without a limit has no period.
std::optional<DateInterval> Profile::currentTrafficPeriod(Date now, const Calendar& calendar) const {
    if (!limitsTraffic()) return std::nullopt;
    std::optional<Date> start, end;
    // An unrecognised raw value leaves this empty. It then equals none of the types below, so both
    // start and end stay unset and the case without automatic reset applies.
    const auto resetType = resetTypeFromRaw(trafficLimitResetType);
    if (resetType == ResetType::daily) {
        start = calendar.startOfDay(now);
        end = calendar.startOfTomorrow(now);
    } else if (resetType == ResetType::weekly || resetType == ResetType::monthly) {
        start = lastReset(calendar, now, *resetType, trafficLimitResetDate);
        end = nextReset(calendar, now, *resetType, trafficLimitResetDate);
    }
    if (!start || !end) {
        // Never reset automatically: counts from the last manual reset, without end.
        start = resetDate.value_or(Date::distantPast());
        end = Date::distantFuture();
    } else if (resetDate && *resetDate > *start && *resetDate <= now) {
        // A manual reset within the period starts the counting again from there.
        start = *resetDate;
    }
    // Only a reversed pair is refused; equal start and end still give an interval of zero length.
    if (*end < *start) return std::nullopt;
    return DateInterval{*start, *end};
}

std::optional<Profile> Profile::find(const std::string& displayedName, StoreSession& session) {
    return first(selectProfiles(session, "displayedName = ?", [&](auto& q) { q.bind(1, displayedName); }));
}

// Searches by the profile's own id, which create() derives from the clock and the history refers
// to. It is not the row id that findRow() takes; both are plain 64-bit integers, so the compiler
// will not notice a mix-up.
std::optional<Profile> Profile::find(std::int64_t profileId, StoreSession& session) {
    return first(selectProfiles(session, "profileId = ?", [&](auto& q) { q.bind(1, profileId); }));
}

std::optional<Profile> Profile::findRow(std::int64_t rowId, StoreSession& session) {
    return first(selectProfiles(session, "id = ?", [&](auto& q) { q.bind(1, rowId); }));
}

// The condition "1" is true for each row, which leaves just the filter for profiles; there is no
// value to bind.
std::vector<Profile> Profile::fetchAll(StoreSession& session) { return selectProfiles(session, "1", nullptr); }

// The second condition brings in the profile for any service even when its own menu flag is off.
std::vector<Profile> Profile::fetchSelectable(StoreSession& session) {
    return selectProfiles(session, "showInSelectionMenu = 1 OR type = ?", [](auto& q) {
        q.bind(1, static_cast<int>(NetworkServiceType::anyService));
    });
}

// Inserts a row with just the name, the new profileId and the creation time, and returns a
// matching object. Other settings are changed on that object and then stored with update() or
// updateColumns().
Profile Profile::create(const std::string& name, StoreSession& session) {
    plainLog("Creating profile " + escapedOutsideText(name));
    Profile p;
    p.displayedName = name;
    p.created = session.store().environment().clock->now();
    // Two profiles made within one millisecond would share the clock's id.
    p.profileId = std::llround(p.created.timeIntervalSinceReferenceDate() * 1000.0);
    SQLite::Statement taken(session.db(), "SELECT 1 FROM ProfileItem WHERE profileId = ?");
    // Counts up from the clock's value to the first free id. A creation time of 700000000.1234 s
    // gives 700000000123; if that is taken, the next try is 700000000124. The check and the insert
    // below belong in the same session, so that no other work on the store's queue takes the id in
    // between.
    while (true) {
        taken.reset();
        taken.bind(1, p.profileId);
        if (!taken.executeStep()) break;
        ++p.profileId;
    }
    // Columns not named here get the table's defaults, while the returned object has those of the
    // struct. The two must agree, because updateColumns() skips a field that looks unchanged.
    SQLite::Statement insert(session.db(),
                             "INSERT INTO ProfileItem (displayedName, isProfile, profileId, created) VALUES (?, 1, ?, ?)");
    insert.bind(1, name);
    insert.bind(2, p.profileId);
    insert.bind(3, p.created.timeIntervalSinceReferenceDate());
    insert.exec();
    p.rowId = session.db().getLastInsertRowid();
    return p;
}

// Writes the editable columns whether or not they changed, so it also overwrites what other code
// stored in them since this copy was read. The profileId and the creation time are left alone. Use
// updateColumns() to write just the differences.
void Profile::update(StoreSession& session) const {
    SQLite::Statement q(session.db(), R"(UPDATE ProfileItem SET displayedName = ?, "order" = ?, parent_id = ?,
        type = ?, iconType = ?, color = ?, flags = ?, trafficLimit = ?, trafficLimitThreshold = ?,
        trafficLimitAction = ?, trafficLimitWarningThreshold = ?, trafficLimitWarningAction = ?,
        trafficLimitResetType = ?, trafficLimitResetDate = ?, resetDate = ?, showInSelectionMenu = ?,
        requestFilter = ?, defaultForUnknownNetworks = ?, defaultForUnknownAppState = ? WHERE id = ?)");
    // The binds below must follow the order of the placeholders above; the running index keeps the
    // numbers right but cannot detect two swapped lines.
    int i = 1;
    q.bind(i++, displayedName);
    q.bind(i++, order);
    bindOptional(q, i++, parentRowId);
    q.bind(i++, type);
    q.bind(i++, iconType);
    // bind() with an index and no value stores null, which parseColor() reads back as no colour.
    if (color) q.bind(i++, formatColor(*color)); else q.bind(i++);
    q.bind(i++, flags);
    q.bind(i++, trafficLimit);
    q.bind(i++, trafficLimitThreshold);
    q.bind(i++, trafficLimitAction);
    q.bind(i++, trafficLimitWarningThreshold);
    q.bind(i++, trafficLimitWarningAction);
    q.bind(i++, trafficLimitResetType);
    q.bind(i++, trafficLimitResetDate);
    if (resetDate) q.bind(i++, resetDate->timeIntervalSinceReferenceDate()); else q.bind(i++);
    q.bind(i++, showInSelectionMenu ? 1 : 0);
    q.bind(i++, requestFilter ? 1 : 0);
    q.bind(i++, defaultForUnknownNetworks ? 1 : 0);
    q.bind(i++, defaultForUnknownAppState ? 1 : 0);
    q.bind(i++, rowId);
    q.exec();
}

// Compares this copy with the one taken before editing and writes the columns that differ, so a
// change made elsewhere to another column survives. Both copies should describe the same row; the
// row written is this object's. True means that a statement ran, not that a row with this id was
// found.
bool Profile::updateColumns(const Profile& before, StoreSession& session) const {
    // Column names are this file's own; only values are bound.
    std::vector<std::string> assignments;
    std::vector<std::function<void(SQLite::Statement&, int)>> binders;
    // Adds the SQL text and its binder together, which keeps both lists in step. Each binder fills
    // exactly one placeholder. The binders hold this and run before the function returns, so the
    // object is still there when they are called.
    auto column = [&](bool differs, const char* assignment, std::function<void(SQLite::Statement&, int)> bind) {
        if (!differs) return;
        assignments.emplace_back(assignment);
        binders.push_back(std::move(bind));
    };
    column(displayedName != before.displayedName, "displayedName = ?",
           [this](auto& q, int i) { q.bind(i, displayedName); });
    column(order != before.order, R"("order" = ?)", [this](auto& q, int i) { q.bind(i, order); });
    column(parentRowId != before.parentRowId, "parent_id = ?",
           [this](auto& q, int i) { bindOptional(q, i, parentRowId); });
    column(type != before.type, "type = ?", [this](auto& q, int i) { q.bind(i, type); });
    column(iconType != before.iconType, "iconType = ?", [this](auto& q, int i) { q.bind(i, iconType); });
    column(color != before.color, "color = ?", [this](auto& q, int i) {
        if (color) q.bind(i, formatColor(*color)); else q.bind(i);
    });
    // The flags are merged bit by bit instead of being replaced. Going from 5 to 6 changes bits 3,
    // so the values bound are 3 and 2; if the row meanwhile holds 13, the result is (13 & ~3) | 2
    // = 14, and the bit with value 8 set elsewhere is kept.
    const int changedBits = flags ^ before.flags;
    if (changedBits != 0) {
        assignments.emplace_back("flags = (flags & ~?) | ?");
        // This assignment has two placeholders and so needs two binders, first the mask of changed
        // bits and then their new values.
        binders.push_back([changedBits](auto& q, int i) { q.bind(i, changedBits); });
        binders.push_back([this, changedBits](auto& q, int i) { q.bind(i, flags & changedBits); });
    }
    column(trafficLimit != before.trafficLimit, "trafficLimit = ?", [this](auto& q, int i) { q.bind(i, trafficLimit); });
    column(trafficLimitThreshold != before.trafficLimitThreshold, "trafficLimitThreshold = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitThreshold); });
    column(trafficLimitAction != before.trafficLimitAction, "trafficLimitAction = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitAction); });
    column(trafficLimitWarningThreshold != before.trafficLimitWarningThreshold, "trafficLimitWarningThreshold = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitWarningThreshold); });
    column(trafficLimitWarningAction != before.trafficLimitWarningAction, "trafficLimitWarningAction = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitWarningAction); });
    column(trafficLimitResetType != before.trafficLimitResetType, "trafficLimitResetType = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitResetType); });
    column(trafficLimitResetDate != before.trafficLimitResetDate, "trafficLimitResetDate = ?",
           [this](auto& q, int i) { q.bind(i, trafficLimitResetDate); });
    // Clearing the reset date counts as a change too and is written as null.
    column(resetDate != before.resetDate, "resetDate = ?", [this](auto& q, int i) {
        if (resetDate) q.bind(i, resetDate->timeIntervalSinceReferenceDate()); else q.bind(i);
    });
    column(showInSelectionMenu != before.showInSelectionMenu, "showInSelectionMenu = ?",
           [this](auto& q, int i) { q.bind(i, showInSelectionMenu ? 1 : 0); });
    column(requestFilter != before.requestFilter, "requestFilter = ?",
           [this](auto& q, int i) { q.bind(i, requestFilter ? 1 : 0); });
    column(defaultForUnknownNetworks != before.defaultForUnknownNetworks, "defaultForUnknownNetworks = ?",
           [this](auto& q, int i) { q.bind(i, defaultForUnknownNetworks ? 1 : 0); });
    column(defaultForUnknownAppState != before.defaultForUnknownAppState, "defaultForUnknownAppState = ?",
           [this](auto& q, int i) { q.bind(i, defaultForUnknownAppState ? 1 : 0); });
    // An UPDATE without assignments would be invalid SQL, so an unchanged profile runs no
    // statement.
    if (assignments.empty()) return false;
    std::string sql = "UPDATE ProfileItem SET ";
    for (size_t k = 0; k < assignments.size(); ++k) sql += (k ? ", " : "") + assignments[k];
    sql += " WHERE id = ?";
    SQLite::Statement q(session.db(), sql);
    int i = 1;
    // The index follows the binders, not the assignments. With order and flags changed there are
    // three binders for two assignments, and the row id goes to placeholder 4.
    for (const auto& bind : binders) bind(q, i++);
    q.bind(i, rowId);
    q.exec();
    return true;
}

// Renames the profile and stores the new name at once, without touching other columns. An empty
// result means success; otherwise neither the object nor the row has changed. The checks run from
// the default profile to the reserved names to the names in use, so the first that applies decides
// the error.
StoreOutcome Profile::setLocalizedName(const std::string& name, StoreSession& session) {
    if (isDefault()) {
        // Passing back the name that localizedName() shows for the default profile is accepted and
        // changes nothing.
        if (name == localizedDefaultProfileName()) return std::nullopt;
        return profileError(ProfileErrorCode::defaultProfileIsFixed, "The default profile cannot be renamed");
    }
    // Storing the reserved name here would make a second default profile.
    if (isReservedProfileName(name)) {
        return profileError(ProfileErrorCode::reservedName, "The name " + name + " is reserved");
    }
    // The profile's own row is left out of the search, so setting its current name again succeeds.
    if (nameInUse(name, rowId, session)) {
        return profileError(ProfileErrorCode::nameInUse, "The name " + name + " is already in use");
    }
    displayedName = name;
    SQLite::Statement q(session.db(), "UPDATE ProfileItem SET displayedName = ? WHERE id = ?");
    q.bind(1, name);
    q.bind(2, rowId);
    q.exec();
    return std::nullopt;
}

// Deletes by row id and names only ProfileItem. The history is keyed by profileId and has its own
// call, deleteHistory().
void Profile::remove(StoreSession& session) const {
    SQLite::Statement q(session.db(), "DELETE FROM ProfileItem WHERE id = ?");
    q.bind(1, rowId);
    q.exec();
}

// Without a profileId the records of all profiles are returned, and a limit below 1 means no
// limit. Newest first sorts by time, with the id deciding between equal times; the other order
// goes by row id, so a limit of 10 then returns the ten lowest ids.
std::vector<ProfileHistory> ProfileHistory::fetch(std::optional<std::int64_t> profileId, int limit, bool newestFirst,
                                                  StoreSession& session) {
    std::string sql = "SELECT id, profileId, datetime, sessionDuration, input, output, type FROM ProfileHistory";
    if (profileId) sql += " WHERE profileId = ?";
    sql += newestFirst ? " ORDER BY datetime DESC, id DESC" : " ORDER BY id";
    if (limit >= 1) sql += " LIMIT ?";
    SQLite::Statement q(session.db(), sql);
    // Both clauses are optional, so the limit is placeholder 2 after a profileId and placeholder 1
    // without one.
    int i = 1;
    if (profileId) q.bind(i++, *profileId);
    if (limit >= 1) q.bind(i++, limit);
    std::vector<ProfileHistory> records;
    while (q.executeStep()) {
        records.push_back(ProfileHistory{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(),
                                         q.getColumn(2).getDouble(), q.getColumn(3).getDouble(),
                                         q.getColumn(4).getInt64(), q.getColumn(5).getInt64(), q.getColumn(6).getInt()});
    }
    return records;
}

// The record's own row id is not written, so inserting a fetched record again adds a new row
// instead of replacing the old one.
void ProfileHistory::insert(const ProfileHistory& r, StoreSession& session) {
    SQLite::Statement q(session.db(), "INSERT INTO ProfileHistory (profileId, datetime, sessionDuration, input, "
                                      "output, type) VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, r.profileId);
    q.bind(2, r.datetime);
    q.bind(3, r.sessionDuration);
    q.bind(4, r.input);
    q.bind(5, r.output);
    q.bind(6, r.type);
    q.exec();
}

// Expects the profileId, not the row id. A profile without history is no error; the statement then
// deletes nothing.
void ProfileHistory::deleteHistory(std::int64_t profileId, StoreSession& session) {
    SQLite::Statement q(session.db(), "DELETE FROM ProfileHistory WHERE profileId = ?");
    q.bind(1, profileId);
    q.exec();
}

}  // namespace kestovar
