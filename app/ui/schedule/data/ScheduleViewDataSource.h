#pragma once
// The model side of the weekly schedule editor, over a ScheduleEditSession:
// the periods by day, a free place for a new period, and every edit the pane,
// the details popup and the range assistant ask for. Periods are addressed by
// index (their position in activations(); valid until the next removal) or by
// their stable id (ActivationPeriod::rowId).
//
// Rules every edit keeps: a period lies within its day (0 to 86400 s, ending
// at 86400 = 24:00 allowed) and lasts at least 900 s; two periods of one day
// never overlap (touching is fine; type and profile play no part); an edit
// that would break a rule is refused and changes nothing. Each operation is one
// undo group, all or nothing; a caller that makes one user action of several
// calls (a drag) wraps them in a group of its own on the session.
//
// Links: a repetition (every day, repeat type "everyDay") shares its time,
// type and profile over its days; a range over several days (repeat type
// "range") shares type and profile, each day keeping its own time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/ActivationPeriod.h"
#include "app/ui/schedule/data/ActivationPeriodPasteboardItem.h"
#include "app/ui/schedule/data/ScheduleEditSession.h"

namespace kestovar {

// The day part of a range, as the range assistant's day menus list them.
enum class RangeDayChoice : int {
    weekdays = 0,
    weekends = 1,
    everyDay = 2,
    separator = 3,  // the menus' separator row; never a choice
    sunday = 4,
    monday = 5,
    tuesday = 6,
    wednesday = 7,
    thursday = 8,
    friday = 9,
    saturday = 10,
};
std::optional<RangeDayChoice> rangeDayChoiceFromRaw(int raw);
// The single day of a choice (1 = Sunday ... 7 = Saturday); none for the day sets.
std::optional<int> singleDay(RangeDayChoice choice);

// What a removal takes: `checkOnly` removes nothing and answers whether no selected period is
// linked; `selected` removes the selected periods, relinking the rest of their groups; `all` removes
// the selected periods with their whole groups.
enum class RemovalScope { checkOnly = 0, selected = 1, all = 2 };

// How a period is linked to others.
enum class LinkKind { none, repetition, range };

struct IndexedPeriod {
    std::size_t index = 0;
    ActivationPeriod period;
};
// Day (1...7) → its periods, sorted by start (equal starts in activations() order).
using PeriodsByDay = std::map<int, std::vector<IndexedPeriod>>;
using IndexSet = std::set<std::size_t>;

struct FreeSlot {
    int day = 1;
    double start = 0;
    bool operator==(const FreeSlot&) const = default;
};

struct RepeatOutcome {
    bool applied = false;               // false: periods are in the way (ask, then call again removing them); nothing changed
    std::optional<std::size_t> index;   // where the edited period is afterwards
};

enum class RangeRefusal {
    intersections,  // existing periods are in the way: ask, then call again removing them
    invalid,        // not a range (a separator, an end day that is not a single day, a span under 900 s)
};
struct RangeOutcome {
    std::vector<std::size_t> added;      // the new periods, in day order
    std::optional<RangeRefusal> refusal;  // none: added
};

class ScheduleViewDataSource {
public:
    static constexpr double secondsPerDay = 86400;
    static constexpr double gridSeconds = 900;
    static constexpr double minimumDuration = 900;

    explicit ScheduleViewDataSource(ScheduleEditSession& session);

    ScheduleEditSession& session() const { return session_; }
    const std::vector<ActivationPeriod>& activations() const { return session_.periods(); }
    std::optional<std::size_t> indexOf(std::int64_t id) const { return session_.indexOf(id); }
    // The profile a period shows; none for an automatic period (or a profile gone meanwhile).
    const ScheduleProfile* profileOf(const ActivationPeriod& period) const;
    LinkKind linkKind(const ActivationPeriod& period) const;
    // The ids of the period's group, the period included (just the period when it is not linked).
    std::set<std::int64_t> linkedPeriods(std::int64_t id) const;

    // To the nearest quarter of an hour, halves away from zero: 449 s gives 0, 450 s gives 900.
    static double roundToGrid(double seconds);

    // The periods of each day that meet the window [from, to). With `includingClosest` also the
    // nearest period before and after the window, and every day that has periods keeps at least
    // one; without it a day that has periods may list none.
    PeriodsByDay periodsByDay(double from, double to, bool includingClosest) const;
    // Where a period of `duration` (both rounded to the grid) can go: the requested place when it
    // is free, else the nearest free place of the week; none when the week is full.
    std::optional<FreeSlot> freeSlot(int day, double start, double duration) const;

    // A new period, not linked, automatic; times are rounded to the grid. None: refused.
    std::optional<std::size_t> insertPeriod(int day, bool forceOff, double start, double duration);
    // A copied period (its group with it, where all of it fits) at its own place or the given one
    // (a day and a start, both or neither), else the copied period alone at the nearest free place.
    // The new periods; empty: refused (the week is full).
    IndexSet paste(const ActivationPeriodPasteboardItem& item, std::optional<int> day = std::nullopt,
                   std::optional<double> start = std::nullopt);
    // The record for copy and cut of the period at `index`.
    ActivationPeriodPasteboardItem copyItem(std::size_t index) const;

    // Every edit below answers the periods whose display changed; empty: refused, nothing changed.
    IndexSet setActivationType(ActivationPeriod::ActivationType type, std::size_t index);
    // By stored name; a name no profile has (and none) makes the period automatic.
    IndexSet setProfile(const std::optional<std::string>& displayedName, std::size_t index);
    // Another day, time or both (a drag, the popup). A repetition takes a new time on all its
    // days, a range member alone; a linked period changes day only where no other member lies.
    IndexSet moveItem(std::size_t index, int day, double start, double duration);
    // Resizes at the top edge (the end stays) or the bottom edge (the start stays).
    IndexSet setStartTime(double start, std::size_t index);
    IndexSet setEndTime(double end, std::size_t index);

    // "none": a repetition's other days go, a range member leaves its range; "everyDay": copies
    // on the six other days (a range member leaves its range first), removing what lies in the way
    // only when asked. A repetition of fewer days (a weekday range) already repeats. Ranges come
    // from addRange only: "range" is refused.
    RepeatOutcome setRepeatType(ActivationPeriod::RepeatType type, std::size_t index, bool removingIntersections);
    // A range from the range assistant: a day set (`to` unused) with a time span on each day
    // (a span crossing midnight gives two linked sets, the early and the late part), or from one
    // day and time to another (one range group). Removes what lies in the way only when asked.
    RangeOutcome addRange(RangeDayChoice from, RangeDayChoice to, bool forceOff,
                          const std::optional<std::string>& profileName, bool removingIntersections, double start,
                          double end);
    // Takes the period out of its group as a period of its own (same id, same place); the rest of
    // the group is relinked. The periods whose link changed; empty when it was not linked.
    IndexSet unlinkItem(std::size_t index);
    bool removeItems(const IndexSet& indexes, RemovalScope scope);
    // Removes the periods with these ids (remove all; ids not there are skipped), relinking the
    // rest of their groups.
    void removePeriods(const std::set<std::int64_t>& ids);

private:
    ScheduleEditSession& session_;
};

}  // namespace kestovar
