#pragma once
// The profile tree: groups and profiles (ProfileItem rows), each profile with
// its data limits and reset rule, and the profiles' usage records. Rows are
// read into values and written back through a session; nothing here saves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/calendar/DateInterval.h"
#include "app/profiles/StoreSession.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar {

// ProfileType (none, automatic, manual) is the settings' own enumeration.
std::optional<ProfileType> profileTypeFromRaw(int raw);
std::string description(ProfileType type);

enum class TrafficLimitAction : int { none = 0, notify = 1, notifyAndLockdown = 2 };
std::optional<TrafficLimitAction> trafficLimitActionFromRaw(int raw);

// An sRGB colour of the schedule.
struct ScheduleColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const ScheduleColor&) const = default;
};
// The first colour of the schedule palette, for profiles without one.
ScheduleColor defaultScheduleColor();

// Profile errors: domain "Profile".
inline constexpr const char* profileErrorDomain = "Profile";
enum class ProfileErrorCode {
    reservedName = 1,
    nameInUse = 2,
    defaultProfileIsFixed = 3,
    noSuchProfile = 4,
    profileIsCurrent = 5,  // the active profile cannot be removed
};

struct ProfileItem {
    std::int64_t rowId = 0;
    std::string displayedName;
    int order = -1;
    bool group = false;
    std::optional<std::int64_t> parentRowId;

    static std::optional<ProfileItem> find(const std::string& displayedName, StoreSession& session);
    static ProfileItem createGroup(const std::string& name, int order, StoreSession& session);
    // Number of items the group holds; a leaf holds none.
    static int count(std::int64_t rowId, StoreSession& session);
    static void setParent(std::int64_t itemRowId, std::optional<std::int64_t> parentRowId, StoreSession& session);
};

struct Profile {
    static constexpr int limitsTrafficFlag = 1;
    static constexpr int warningReachedFlag = 2;
    static constexpr int limitReachedFlag = 4;

    std::int64_t rowId = 0;
    std::string displayedName;
    int order = -1;
    std::optional<std::int64_t> parentRowId;
    std::int64_t profileId = 0;
    int type = 0;
    int iconType = 0;
    Date created;
    std::optional<ScheduleColor> color;
    int flags = 0;
    std::int64_t trafficLimit = 1'000'000'000;
    double trafficLimitThreshold = 0.995;
    int trafficLimitAction = static_cast<int>(TrafficLimitAction::notifyAndLockdown);
    double trafficLimitWarningThreshold = 0.8;
    int trafficLimitWarningAction = static_cast<int>(TrafficLimitAction::notify);
    int trafficLimitResetType = 0;
    int trafficLimitResetDate = -1;
    std::optional<Date> resetDate;  // none: the distant past
    bool showInSelectionMenu = false;
    bool requestFilter = false;
    bool defaultForUnknownNetworks = false;
    bool defaultForUnknownAppState = false;

    bool operator==(const Profile&) const = default;
    bool isDefault() const;
    // The shown name: "Default" for the default profile.
    std::string localizedName() const;
    ScheduleColor scheduleColor() const { return color.value_or(defaultScheduleColor()); }
    bool limitsTraffic() const { return (flags & limitsTrafficFlag) != 0; }
    void setLimitsTraffic(bool limits);
    std::string networkTypeDescription() const;
    // The accounting period that contains `now`, or none when the profile sets no limit.
    std::optional<DateInterval> currentTrafficPeriod(Date now, const Calendar& calendar) const;

    static std::optional<Profile> find(const std::string& displayedName, StoreSession& session);
    static std::optional<Profile> find(std::int64_t profileId, StoreSession& session);
    static std::optional<Profile> findRow(std::int64_t rowId, StoreSession& session);
    // Every profile, the default included, in store order.
    static std::vector<Profile> fetchAll(StoreSession& session);
    // Those shown in the selection menu, and always the default profile.
    static std::vector<Profile> fetchSelectable(StoreSession& session);
    // Inserts a profile in no group, with the creation values; its id is the
    // creation time in milliseconds since 2001, moved on past any id in use.
    static Profile create(const std::string& name, StoreSession& session);
    // Writes every attribute back.
    void update(StoreSession& session) const;
    // Writes only the columns whose values differ from `before` (this row as it was read), and of
    // the flags only the bits that differ, so that what others wrote meanwhile into the rest of
    // the row stays. Whether anything was written.
    bool updateColumns(const Profile& before, StoreSession& session) const;
    // Renames through the shown name. The default profile keeps its name;
    // no other profile may take a reserved name, "Default" or a name in use.
    StoreOutcome setLocalizedName(const std::string& name, StoreSession& session);
    void remove(StoreSession& session) const;
};

struct ProfileHistory {
    std::int64_t rowId = 0;
    std::int64_t profileId = 0;
    double datetime = 0;
    double sessionDuration = 0;
    std::int64_t input = 0;
    std::int64_t output = 0;
    int type = 0;

    // The records of one profile (all when none), newest first when asked;
    // `limit` applies when it is 1 or more.
    static std::vector<ProfileHistory> fetch(std::optional<std::int64_t> profileId, int limit, bool newestFirst,
                                             StoreSession& session);
    static void insert(const ProfileHistory& record, StoreSession& session);
    static void deleteHistory(std::int64_t profileId, StoreSession& session);
};

}  // namespace kestovar
