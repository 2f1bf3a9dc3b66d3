/*
 * Answers questions about a weekly schedule and edits it through a ScheduleEditSession, which
 * holds the periods; the data source itself keeps only a reference to that session. An edit
 * typically turns an index into a period, collects its linked group, checks the new places against
 * the periods already there, and only then writes. Groups are one level deep: children carry the
 * head's row id in parentRowId, schedLink builds that shape and schedDetach keeps it when a member
 * leaves. Edits of existing periods run inside a ScheduleAction, which makes them one undo group
 * and can roll them back. Row ids carry a selection across removals, because indexes shift, and
 * are turned back into indexes at the end.
 */
#include "app/ui/schedule/data/ScheduleViewDataSource.h"

#include <algorithm>
#include <cmath>

#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

// The logger is built on first use, so it does not depend on the order in which static objects of
// different files are initialised.
const Logger& scheduleDataSourceLog() {
    static const Logger log("ScheduleViewDataSource");
    return log;
}

using SchedRepeat = ActivationPeriod::RepeatType;
using SchedActivation = ActivationPeriod::ActivationType;

constexpr double schedDay = ScheduleViewDataSource::secondsPerDay;

double schedEnd(const ActivationPeriod& p) { return p.startTime + p.duration; }

// Both comparisons are strict, so spans that only touch do not meet: 0 to 900 and 900 to 1800 fail
// on 900 < 900. Placement, free slot search and range insertion all rest on this one rule.
bool schedSpansMeet(double aStart, double aEnd, double bStart, double bEnd) { return aStart < bEnd && bStart < aEnd; }

bool schedValidDay(int day) { return day >= 1 && day <= 7; }

// Within the day, at least the minimum length; NaN fails every comparison and so every check.
bool schedValidSpan(double start, double duration) {
    // The end may equal the end of the day: 85500 + 900 = 86400 passes, while 86000 + 900 does
    // not.
    return start >= 0 && duration >= ScheduleViewDataSource::minimumDuration && start + duration <= schedDay;
}

int schedRepeatRaw(SchedRepeat repeat) { return static_cast<int>(repeat); }

// One user action on the session: one undo group; a refusal puts back what the action changed.
class ScheduleAction {
public:
    // The mark is taken before the undo group opens and before any change, so it describes the
    // state that refuse() returns to. Create the action as a named local: a temporary would end
    // its group at once.
    ScheduleAction(ScheduleEditSession& session, const std::string& name) : session_(session), mark_(session.mark()) {
        session_.beginUndoGroup(name);
    }
    // The group ends on every way out of the enclosing method, also after refuse(), so early
    // returns need no cleanup of their own.
    ~ScheduleAction() { session_.endUndoGroup(); }
    ScheduleAction(const ScheduleAction&) = delete;
    ScheduleAction& operator=(const ScheduleAction&) = delete;
    void refuse() { session_.rollback(mark_); }

private:
    ScheduleEditSession& session_;
    ScheduleEditSession::Mark mark_;
};

// Where a period is to lie.
struct SchedPlacement {
    // moveItem puts the row being moved here, so that schedPlacementsFit ignores the place it is
    // leaving. paste uses 0, as its periods have no row yet.
    std::int64_t id = 0;
    int day = 1;
    double start = 0;
    double duration = 0;
};

// One period a range inserts; the late part of a daily range crossing midnight is linked apart.
struct SchedRangePiece {
    bool isLatePart = false;
    int day = 1;
    double start = 0;
    double end = 0;
};

// Days count from 1 = Sunday, so the weekdays are 2 to 6 and the weekend is the two ends, 1 and 7.
// The separator is no single day and ends in the empty list; addRange turns it away before it gets
// here.
std::vector<int> schedChoiceDays(RangeDayChoice choice) {
    switch (choice) {
        case RangeDayChoice::weekdays: return {2, 3, 4, 5, 6};
        case RangeDayChoice::weekends: return {1, 7};
        case RangeDayChoice::everyDay: return {1, 2, 3, 4, 5, 6, 7};
        default: break;
    }
    if (const auto day = singleDay(choice)) return {*day};
    return {};
}

// Expects s and e to differ: equal values would take the midnight branch and cover the whole day
// in two parts, which is why addRange widens an empty span first.
void schedDailyPieces(const std::vector<int>& days, double s, double e, std::vector<SchedRangePiece>& pieces) {
    for (const int day : days) {
        if (s < e) {
            pieces.push_back({false, day, s, e});
        } else {
            // Across midnight: both parts on the same day.
            pieces.push_back({false, day, 0, e});
            // With s = 79200 (22:00) and e = 21600 (06:00), each day gets 0 to 21600 as its early
            // part and 79200 to 86400 as its late part. The flag lets addRange link the two sets
            // separately.
            pieces.push_back({true, day, s, schedDay});
        }
    }
}

}  // namespace

// The enumerators run from 0 to 10 without a hole, so the range check is enough for the cast. The
// separator, 3, also passes; callers that need a real choice must exclude it themselves.
std::optional<RangeDayChoice> rangeDayChoiceFromRaw(int raw) {
    if (raw < 0 || raw > 10) return std::nullopt;
    return static_cast<RangeDayChoice>(raw);
}

// The single days start at raw 4 for Sunday, so subtracting 3 gives the day number: 4 becomes 1
// and 10 becomes 7.
std::optional<int> singleDay(RangeDayChoice choice) {
    const int raw = static_cast<int>(choice);
    if (raw >= 4 && raw <= 10) return raw - 3;
    return std::nullopt;
}

// The session is held by reference and must outlive this object.
ScheduleViewDataSource::ScheduleViewDataSource(ScheduleEditSession& session) : session_(session) {}

// Removes the remainder, then adds back a whole step if the remainder was at least half of one:
// 4100 leaves 500 over 3600, 500 / 900 rounds to 1, and the result is 4500. An infinite or NaN
// input gives NaN, which the range checks of the callers then refuse.
double ScheduleViewDataSource::roundToGrid(double seconds) {
    const double rest = std::fmod(seconds, gridSeconds);
    return seconds - rest + std::round(rest / gridSeconds) * gridSeconds;
}

const ScheduleProfile* ScheduleViewDataSource::profileOf(const ActivationPeriod& period) const {
    return session_.profile(period.profileRowId);
}

// An unlinked period or a head counts as its own head; a child looks to its parent. One pass then
// gathers the head and everything that names it as parent, so any member leads to the same group.
// An unknown id gives an empty set, not a set with that id.
std::set<std::int64_t> ScheduleViewDataSource::linkedPeriods(std::int64_t id) const {
    const auto* period = session_.period(id);
    if (!period) return {};
    const std::int64_t head = period->parentRowId.value_or(id);
    std::set<std::int64_t> group{id};
    for (const auto& p : activations()) {
        if (p.rowId == head || p.parentRowId == head) group.insert(p.rowId);
    }
    return group;
}

// The kind is worked out from the whole group, not from the period's own repeatType: a period with
// a repeat type but no partners is `none`. One member marked as a range, or one whose time differs
// from the given period, makes the group a range.
LinkKind ScheduleViewDataSource::linkKind(const ActivationPeriod& period) const {
    const auto group = linkedPeriods(period.rowId);
    if (group.size() < 2) return LinkKind::none;
    for (const auto id : group) {
        const auto* member = session_.period(id);
        if (member->repeatType == schedRepeatRaw(SchedRepeat::range)) return LinkKind::range;
        // Older schedules stored ranges as repetitions whose members differ in time.
        if (member->startTime != period.startTime || member->duration != period.duration) return LinkKind::range;
    }
    return LinkKind::repetition;
}

// Groups the periods by day and sorts each day before choosing, because activations() need not be
// in time order. The index is stored beside each copy, so sorting does not lose the position that
// the edit methods expect.
PeriodsByDay ScheduleViewDataSource::periodsByDay(double from, double to, bool includingClosest) const {
    PeriodsByDay all;
    const auto& periods = activations();
    for (std::size_t i = 0; i < periods.size(); ++i) all[periods[i].dayOfWeek].push_back({i, periods[i]});
    PeriodsByDay result;
    for (auto& [day, list] : all) {
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.period.startTime < b.period.startTime; });
        auto& kept = result[day];
        if (!includingClosest) {
            for (const auto& entry : list) {
                if (schedEnd(entry.period) > from && entry.period.startTime < to) kept.push_back(entry);
            }
            continue;
        }
        std::size_t lo = 0;
        // A day gets into `all` only together with a period, so the list is not empty and size() -
        // 1 cannot wrap around.
        std::size_t hi = list.size() - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // `lo` ends at the last period that starts before the window, and `hi` at the first
            // that ends after it. With from = 36000 and to = 43200, periods at 28800–32400,
            // 39600–41400, 46800–50400 and 54000–57600 give lo = 0 and hi = 2, so the last one is
            // dropped. Without such neighbours the defaults keep the day's first or last period as
            // the bound.
            if (list[i].period.startTime < from) lo = i;
            if (schedEnd(list[i].period) > to) {
                hi = i;
                break;
            }
        }
        hi = std::max(hi, lo);
        kept.assign(list.begin() + static_cast<std::ptrdiff_t>(lo), list.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    }
    return result;
}

// Tries the requested place first, then measures every gap of the week that is long enough and
// keeps the closest. An invalid day is not refused: it fails the first test but still serves as
// the point from which distances are counted.
std::optional<FreeSlot> ScheduleViewDataSource::freeSlot(int day, double start, double duration) const {
    const double s = roundToGrid(start);
    // Nothing shorter than the minimum is ever placed, so nothing shorter is looked for.
    const double d = std::max(roundToGrid(duration), minimumDuration);
    // This also catches a NaN duration: std::max returns its first argument when the comparison
    // fails, so NaN is not replaced by the minimum above.
    if (!std::isfinite(s) || !std::isfinite(d)) return std::nullopt;
    const auto& periods = activations();
    const auto taken = [&](int onDay, double from, double to) {
        return std::any_of(periods.begin(), periods.end(), [&](const auto& p) {
            return p.dayOfWeek == onDay && schedSpansMeet(p.startTime, schedEnd(p), from, to);
        });
    };
    if (schedValidDay(day) && s >= 0 && s + d <= schedDay && !taken(day, s, s + d)) return FreeSlot{day, s};

    std::optional<FreeSlot> best;
    double bestDistance = 0;
    for (int gapDay = 1; gapDay <= 7; ++gapDay) {
        // The day's gaps stay in time order whatever the order of its periods.
        std::vector<std::pair<double, double>> gaps{{0, schedDay}};
        for (const auto& p : periods) {
            if (p.dayOfWeek != gapDay) continue;
            std::vector<std::pair<double, double>> next;
            for (const auto& [gapStart, gapEnd] : gaps) {
                if (!schedSpansMeet(p.startTime, schedEnd(p), gapStart, gapEnd)) {
                    next.emplace_back(gapStart, gapEnd);
                    continue;
                }
                if (p.startTime - gapStart >= d) next.emplace_back(gapStart, p.startTime);
                if (gapEnd - schedEnd(p) >= d) next.emplace_back(schedEnd(p), gapEnd);
            }
            gaps = std::move(next);
        }
        for (const auto& [gapStart, gapEnd] : gaps) {
            // Needed for a day without periods, whose full-day gap was not measured against d yet:
            // a duration above 86400 fits nowhere.
            if (gapEnd - gapStart < d) continue;
            // One day away counts as 86400 seconds, plus the time between the requested start and
            // the gap if the start lies outside it. A start inside the gap adds nothing, even if
            // the period must shift to fit.
            double distance = std::abs(day - gapDay) * schedDay;
            if (s < gapStart) distance += gapStart - s;
            if (gapEnd <= s) distance += s - gapEnd;
            // Strictly smaller, so on a tie the earlier day, and within a day the earlier gap,
            // stays.
            if (!best || distance < bestDistance) {
                // Clamps the start into the gap. On an empty day, a request for 82800 (23:00)
                // lasting 7200 becomes min(82800, 79200) = 79200, so the period ends exactly at
                // midnight.
                best = FreeSlot{gapDay, std::max(gapStart, std::min(s, gapEnd - d))};
                bestDistance = distance;
            }
        }
    }
    return best;
}

// Refuses instead of looking for another place; callers wanting the nearest one ask freeSlot
// first. A duration that rounds to 0 is refused here, whereas freeSlot raises it to 900.
std::optional<std::size_t> ScheduleViewDataSource::insertPeriod(int day, bool forceOff, double start, double duration) {
    const double s = roundToGrid(start);
    const double d = roundToGrid(duration);
    if (!schedValidDay(day) || !schedValidSpan(s, d)) return std::nullopt;
    for (const auto& p : activations()) {
        if (p.dayOfWeek == day && schedSpansMeet(p.startTime, schedEnd(p), s, s + d)) return std::nullopt;
    }
    ActivationPeriod period;
    period.dayOfWeek = day;
    period.startTime = s;
    period.duration = d;
    period.activationType = static_cast<int>(forceOff ? SchedActivation::forceOff : SchedActivation::forceOn);
    period.repeatType = schedRepeatRaw(SchedRepeat::none);
    session_.insert(period);
    // This index relies on the session adding the new period at the end of activations().
    return activations().size() - 1;
}

namespace {

// Takes a period out of its group: its first child heads the rest (standing alone when it is the
// only one), and a head left without children stands alone.
void schedDetach(ScheduleEditSession& session, std::int64_t id) {
    const auto* found = session.period(id);
    if (!found) return;
    const ActivationPeriod period = *found;
    std::vector<ActivationPeriod> children;
    for (const auto& p : session.periods()) {
        if (p.parentRowId == id) children.push_back(p);
    }
    if (!children.empty()) {
        const std::int64_t newHead = children.front().rowId;
        for (auto child : children) {
            if (child.rowId == newHead) {
                child.parentRowId.reset();
                if (children.size() == 1) child.repeatType = schedRepeatRaw(SchedRepeat::none);
            } else {
                child.parentRowId = newHead;
            }
            session.update(child);
        }
    }
    if (period.parentRowId) {
        // Counted while the period still has its own parent link, so 1 means that it was the last
        // child and the head now stands alone.
        const auto siblings = std::count_if(session.periods().begin(), session.periods().end(),
                                            [&](const auto& p) { return p.parentRowId == period.parentRowId; });
        if (const auto* head = session.period(*period.parentRowId); head && siblings == 1) {
            ActivationPeriod alone = *head;
            alone.repeatType = schedRepeatRaw(SchedRepeat::none);
            session.update(alone);
        }
    }
    // Read again from the session so that the latest stored state is written back with just the
    // link cleared.
    ActivationPeriod detached = *session.period(id);
    detached.parentRowId.reset();
    session.update(detached);
}

// Each period is detached before it is removed, so that no remaining child names a deleted head.
// This also holds when a whole group goes: the head passes from one member to the next until none
// is left.
void schedRemoveAll(ScheduleEditSession& session, const std::set<std::int64_t>& ids) {
    for (const auto id : ids) {
        if (!session.period(id)) {
            scheduleDataSourceLog().info("Unable to find item to delete {}", id);
            continue;
        }
        schedDetach(session, id);
        session.remove(id);
    }
}

// Whether every placement is a valid span, on its own day, and meets no period but those placed.
bool schedPlacementsFit(const std::vector<ActivationPeriod>& periods, const std::vector<SchedPlacement>& placements) {
    std::set<std::int64_t> placed;
    std::set<int> days;
    for (const auto& where : placements) {
        if (!schedValidDay(where.day) || !schedValidSpan(where.start, where.duration)) return false;
        if (!days.insert(where.day).second) return false;
        placed.insert(where.id);
    }
    for (const auto& where : placements) {
        for (const auto& p : periods) {
            if (placed.count(p.rowId) || p.dayOfWeek != where.day) continue;
            if (schedSpansMeet(p.startTime, schedEnd(p), where.start, where.start + where.duration)) return false;
        }
    }
    return true;
}

// Call this after the last change: the indexes describe the session as it is now, and ids that no
// longer exist are left out.
IndexSet schedIndexesOf(const ScheduleEditSession& session, const std::set<std::int64_t>& ids) {
    IndexSet indexes;
    for (const auto id : ids) {
        if (const auto index = session.indexOf(id)) indexes.insert(*index);
    }
    return indexes;
}

// Links periods as one group under the first: a repetition or a range.
void schedLink(ScheduleEditSession& session, const std::vector<std::int64_t>& ids, SchedRepeat repeat) {
    if (ids.size() < 2) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ActivationPeriod member = *session.period(ids[i]);
        member.repeatType = schedRepeatRaw(repeat);
        if (i == 0) {
            member.parentRowId.reset();
        } else {
            member.parentRowId = ids.front();
        }
        session.update(member);
    }
}

}  // namespace

// Checks everything before opening the undo group, so a refusal has nothing to roll back. Times
// are taken as given, not rounded to the grid; only the limits of a valid span apply.
IndexSet ScheduleViewDataSource::moveItem(std::size_t index, int day, double start, double duration) {
    if (index >= activations().size()) return {};
    const ActivationPeriod period = activations()[index];
    const auto kind = linkKind(period);
    const auto group = linkedPeriods(period.rowId);
    // A repetition takes its new time on every day; a range member and a single period alone.
    const std::set<std::int64_t> retimed = kind == LinkKind::repetition ? group : std::set<std::int64_t>{period.rowId};
    std::vector<SchedPlacement> placements;
    for (const auto id : retimed) {
        const auto* member = session_.period(id);
        // Only the addressed period takes the new day; the other days of a repetition keep theirs
        // and take just the time.
        placements.push_back({id, id == period.rowId ? day : member->dayOfWeek, start, duration});
    }
    // No two members of a group on one day.
    if (day != period.dayOfWeek) {
        for (const auto id : group) {
            if (id != period.rowId && session_.period(id)->dayOfWeek == day) return {};
        }
    }
    if (!schedPlacementsFit(activations(), placements)) return {};
    ScheduleAction action(session_, localized("Move Period", "Undo action name: schedule period moved or resized"));
    for (const auto& where : placements) {
        ActivationPeriod moved = *session_.period(where.id);
        moved.dayOfWeek = where.day;
        moved.startTime = where.start;
        moved.duration = where.duration;
        session_.update(moved);
    }
    // A day change alone touches the one period.
    if (start == period.startTime && duration == period.duration) return {*indexOf(period.rowId)};
    return schedIndexesOf(session_, retimed);
}

// The end is held by shortening or lengthening the duration: moving the start of 32400–43200 to
// 36000 gives 7200 seconds. A start at or past the end gives zero or less, which moveItem refuses.
IndexSet ScheduleViewDataSource::setStartTime(double start, std::size_t index) {
    if (index >= activations().size()) return {};
    const auto& period = activations()[index];
    return moveItem(index, period.dayOfWeek, start, schedEnd(period) - start);
}

// An end closer than 900 seconds to the start, or past midnight, is refused by moveItem. On a
// repetition the new length applies to all its days.
IndexSet ScheduleViewDataSource::setEndTime(double end, std::size_t index) {
    if (index >= activations().size()) return {};
    const auto& period = activations()[index];
    return moveItem(index, period.dayOfWeek, period.startTime, end - period.startTime);
}

IndexSet ScheduleViewDataSource::setActivationType(ActivationPeriod::ActivationType type, std::size_t index) {
    if (index >= activations().size()) return {};
    const ActivationPeriod period = activations()[index];
    // Nothing to write, so no undo group is opened; the index is still returned, because an empty
    // set would mean a refusal.
    if (period.activationType == static_cast<int>(type)) return {index};
    const auto group = linkedPeriods(period.rowId);
    ScheduleAction action(session_, localized("Change Type", "Undo action name: schedule period on or off"));
    for (const auto id : group) {
        ActivationPeriod member = *session_.period(id);
        member.activationType = static_cast<int>(type);
        session_.update(member);
    }
    return schedIndexesOf(session_, group);
}

// The whole group takes the profile, since linked periods share it. A missing or unknown name
// clears the row id instead of refusing the edit.
IndexSet ScheduleViewDataSource::setProfile(const std::optional<std::string>& displayedName, std::size_t index) {
    if (index >= activations().size()) return {};
    const ActivationPeriod period = activations()[index];
    const auto* profile = displayedName ? session_.profileNamed(*displayedName) : nullptr;
    const auto rowId = profile ? std::optional(profile->rowId) : std::nullopt;
    const auto group = linkedPeriods(period.rowId);
    ScheduleAction action(session_, localized("Change Profile", "Undo action name: schedule period's profile"));
    for (const auto id : group) {
        ActivationPeriod member = *session_.period(id);
        member.profileRowId = rowId;
        session_.update(member);
    }
    return schedIndexesOf(session_, group);
}

// The profile is recorded by name rather than row id, and paste looks the name up again. An index
// out of range gives a default record.
ActivationPeriodPasteboardItem ScheduleViewDataSource::copyItem(std::size_t index) const {
    ActivationPeriodPasteboardItem item;
    if (index >= activations().size()) return item;
    const auto& period = activations()[index];
    item.dayOfWeek = period.dayOfWeek;
    item.startTime = period.startTime;
    item.duration = period.duration;
    if (const auto* profile = profileOf(period)) item.profileName = profile->displayedName;
    const auto kind = linkKind(period);
    item.repeatType = kind != LinkKind::none;
    item.range = kind == LinkKind::range;
    item.type = period.activationType == static_cast<int>(SchedActivation::forceOff);
    // The copied period is described by the main fields, so it is skipped here. Sorting by day
    // afterwards makes the record independent of the row ids.
    for (const auto id : linkedPeriods(period.rowId)) {
        if (id == period.rowId) continue;
        const auto* member = session_.period(id);
        item.linkedMembers.push_back({member->dayOfWeek, member->startTime, member->duration});
    }
    std::sort(item.linkedMembers.begin(), item.linkedMembers.end(),
              [](const auto& a, const auto& b) { return a.dayOfWeek < b.dayOfWeek; });
    return item;
}

// Tries to place the whole group first and falls back to the copied period alone. The group is
// checked in full before its first insertion, so the fallback does not start from a half-pasted
// group.
IndexSet ScheduleViewDataSource::paste(const ActivationPeriodPasteboardItem& item, std::optional<int> day,
                                       std::optional<double> start) {
    // A day without a start, or the reverse, counts as no target, and the copied place is used.
    // Only a given start is rounded to the grid.
    const bool placed = day && start;
    const int atDay = placed ? *day : item.dayOfWeek;
    const double atStart = placed ? roundToGrid(*start) : item.startTime;
    ScheduleAction action(session_, localized("Paste", "Undo action name: schedule period pasted"));
    const auto* profile = item.profileName ? session_.profileNamed(*item.profileName) : nullptr;
    const auto made = [&](int onDay, double from, double length) {
        ActivationPeriod period;
        period.dayOfWeek = onDay;
        period.startTime = from;
        period.duration = length;
        period.activationType = static_cast<int>(item.type ? SchedActivation::forceOff : SchedActivation::forceOn);
        period.profileRowId = profile ? std::optional(profile->rowId) : std::nullopt;
        return session_.insert(period);
    };

    if (!item.linkedMembers.empty()) {
        // The group where it lay: a repetition takes the new start on its days, a range moves by days.
        const int shift = ((atDay - item.dayOfWeek) % 7 + 7) % 7;
        const auto shifted = [&](int memberDay) { return item.range ? (memberDay - 1 + shift) % 7 + 1 : memberDay; };
        std::vector<SchedPlacement> placements{{0, shifted(item.dayOfWeek), item.range ? item.startTime : atStart,
                                                item.duration}};
        for (const auto& member : item.linkedMembers) {
            placements.push_back({0, shifted(member.dayOfWeek), item.range ? member.startTime : atStart,
                                  item.range ? member.duration : item.duration});
        }
        if (schedPlacementsFit(activations(), placements)) {
            std::vector<std::int64_t> ids;
            for (const auto& where : placements) ids.push_back(made(where.day, where.start, where.duration));
            schedLink(session_, ids, item.range ? SchedRepeat::range : SchedRepeat::everyDay);
            return schedIndexesOf(session_, {ids.begin(), ids.end()});
        }
    }
    // The copied period alone, at the nearest free place.
    const auto slot = freeSlot(atDay, atStart, item.duration);
    // freeSlot searches with at least 900 seconds, but this length may round to 0. The check on
    // the next line therefore refuses such a record even though a slot was found.
    const double length = roundToGrid(item.duration);
    if (!slot || !schedValidSpan(slot->start, length)) {
        action.refuse();
        return {};
    }
    return schedIndexesOf(session_, {made(slot->day, slot->start, length)});
}

// Handles requests that change nothing first, then "none", then "every day". The returned index is
// looked up again after an edit, because removing other periods can shift the edited one.
RepeatOutcome ScheduleViewDataSource::setRepeatType(ActivationPeriod::RepeatType type, std::size_t index,
                                                    bool removingIntersections) {
    if (index >= activations().size()) return {false, std::nullopt};
    const ActivationPeriod period = activations()[index];
    const auto kind = linkKind(period);
    if (type == SchedRepeat::range) return {false, index};  // ranges come from addRange only
    // The stored repeatType is compared as well, so a period without partners that still carries
    // another type goes on and is reset to none.
    if ((type == SchedRepeat::none && kind == LinkKind::none && period.repeatType == schedRepeatRaw(type)) ||
        (type == SchedRepeat::everyDay && kind == LinkKind::repetition)) {
        return {true, index};
    }
    ScheduleAction action(session_, localized("Change Repetition", "Undo action name: schedule period's repetition"));
    // schedDetach clears the link but not the repeat type, so both steps are needed for a period
    // that stays in the schedule.
    const auto standAlone = [&] {
        schedDetach(session_, period.rowId);
        ActivationPeriod alone = *session_.period(period.rowId);
        alone.repeatType = schedRepeatRaw(SchedRepeat::none);
        session_.update(alone);
    };
    if (type == SchedRepeat::none) {
        // A repetition keeps only this day; a range member leaves its range, the range stays.
        if (kind == LinkKind::repetition) {
            auto others = linkedPeriods(period.rowId);
            others.erase(period.rowId);
            schedRemoveAll(session_, others);
        }
        standAlone();
        return {true, indexOf(period.rowId)};
    }

    // Every day: copies on the six other days.
    if (kind == LinkKind::range) standAlone();
    std::set<std::int64_t> inTheWay;
    for (const auto& p : activations()) {
        if (p.dayOfWeek != period.dayOfWeek &&
            schedSpansMeet(p.startTime, schedEnd(p), period.startTime, schedEnd(period))) {
            inTheWay.insert(p.rowId);
        }
    }
    if (!inTheWay.empty() && !removingIntersections) {
        action.refuse();
        return {false, index};
    }
    schedRemoveAll(session_, inTheWay);
    std::vector<std::int64_t> ids{period.rowId};
    for (int day = 1; day <= 7; ++day) {
        if (day == period.dayOfWeek) continue;
        // Copied from the session rather than from `period`, which was read before standAlone()
        // may have changed the stored one. The parent link is cleared because schedLink sets it
        // for the whole new group.
        ActivationPeriod copy = *session_.period(period.rowId);
        copy.dayOfWeek = day;
        copy.parentRowId.reset();
        ids.push_back(session_.insert(copy));
    }
    schedLink(session_, ids, SchedRepeat::everyDay);
    return {true, indexOf(period.rowId)};
}

// Turns the choice into one piece per day, or two when a daily span crosses midnight, then checks
// the pieces, clears the way and inserts them. Both refusals come before the undo group opens, so
// they leave the session untouched.
RangeOutcome ScheduleViewDataSource::addRange(RangeDayChoice from, RangeDayChoice to, bool forceOff,
                                              const std::optional<std::string>& profileName,
                                              bool removingIntersections, double start, double end) {
    const RangeOutcome invalid{{}, RangeRefusal::invalid};
    if (!rangeDayChoiceFromRaw(static_cast<int>(from)) || from == RangeDayChoice::separator) return invalid;
    double s = roundToGrid(start);
    double e = roundToGrid(end);
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused too.
    if (!(s >= 0 && s <= schedDay && e >= 0 && e <= schedDay)) return invalid;
    std::vector<SchedRangePiece> pieces;
    bool oneRange = false;
    const auto fromDay = singleDay(from);
    if (!fromDay) {
        if (e == s) {
            // An empty span is a quarter of an hour.
            if (e >= schedDay) s -= gridSeconds; else e += gridSeconds;
        }
        schedDailyPieces(schedChoiceDays(from), s, e, pieces);
    } else {
        const auto toDay = singleDay(to);
        if (!toDay) return invalid;
        // The same day twice is a daily span on that one day, not a range over several. An end
        // before the start therefore gives an early and a late part of that day.
        if (*fromDay == *toDay) {
            if (e == s) {
                if (e >= schedDay) s -= gridSeconds; else e += gridSeconds;
            }
            schedDailyPieces({*fromDay}, s, e, pieces);
        } else {
            oneRange = true;
            std::vector<int> days;
            // Days are listed in ascending order even when the range wraps, which keeps the
            // results in day order. Friday (6) to Monday (2) gives 1, 2, 6, 7.
            if (*fromDay < *toDay) {
                for (int d = *fromDay; d <= *toDay; ++d) days.push_back(d);
            } else {
                // Past Saturday into the next week.
                for (int d = 1; d <= *toDay; ++d) days.push_back(d);
                for (int d = *fromDay; d <= 7; ++d) days.push_back(d);
            }
            for (const int d : days) {
                // Only the first day starts at s and only the last ends at e; days between are
                // covered in full. For Friday 18:00 to Monday 08:00, day 6 is 64800–86400, days 7
                // and 1 are 0–86400, and day 2 is 0–28800.
                pieces.push_back({false, d, d == *fromDay ? s : 0, d == *toDay ? e : schedDay});
            }
        }
    }
    // Nothing empty: a span from 23:00 to midnight has no early part, one ending at midnight no last day.
    std::erase_if(pieces, [](const auto& piece) { return piece.end - piece.start <= 0; });
    // This happens when a range runs from the end of one day to the start of the next: 86400 on
    // Monday to 0 on Tuesday leaves two empty pieces.
    if (pieces.empty()) return invalid;
    for (const auto& piece : pieces) {
        if (!schedValidSpan(piece.start, piece.end - piece.start)) return invalid;
    }

    // A set of ids, so a period that meets two pieces, such as both parts of one night, is counted
    // and removed once.
    std::set<std::int64_t> inTheWay;
    for (const auto& p : activations()) {
        for (const auto& piece : pieces) {
            if (p.dayOfWeek == piece.day && schedSpansMeet(p.startTime, schedEnd(p), piece.start, piece.end))
                inTheWay.insert(p.rowId);
        }
    }
    if (!inTheWay.empty() && !removingIntersections) return {{}, RangeRefusal::intersections};

    ScheduleAction action(session_, localized("Add Range", "Undo action name: schedule range added"));
    if (!inTheWay.empty()) scheduleDataSourceLog().info("Needs to remove {} existing object(s)", inTheWay.size());
    schedRemoveAll(session_, inTheWay);
    const auto* profile = profileName ? session_.profileNamed(*profileName) : nullptr;
    // Early and late parts go into separate groups because both lie on the same days, and a group
    // holds at most one period per day. `all` keeps the order of the pieces for the result.
    std::vector<std::int64_t> early, late, all;
    for (const auto& piece : pieces) {
        ActivationPeriod period;
        period.dayOfWeek = piece.day;
        period.startTime = piece.start;
        period.duration = piece.end - piece.start;
        period.activationType = static_cast<int>(forceOff ? SchedActivation::forceOff : SchedActivation::forceOn);
        period.profileRowId = profile ? std::optional(profile->rowId) : std::nullopt;
        const auto id = session_.insert(period);
        (piece.isLatePart ? late : early).push_back(id);
        all.push_back(id);
    }
    // A set with a single piece stays unlinked. Monday 08:00 to Tuesday 00:00, for example, loses
    // its empty Tuesday piece and leaves one ordinary period.
    schedLink(session_, early, oneRange ? SchedRepeat::range : SchedRepeat::everyDay);
    schedLink(session_, late, SchedRepeat::everyDay);
    RangeOutcome outcome;
    for (const auto id : all) outcome.added.push_back(*indexOf(id));
    return outcome;
}

IndexSet ScheduleViewDataSource::unlinkItem(std::size_t index) {
    if (index >= activations().size()) return {};
    const ActivationPeriod period = activations()[index];
    // Collected before detaching, since afterwards the period no longer leads to its former
    // partners, and they must be reported as well.
    const auto group = linkedPeriods(period.rowId);
    if (group.size() < 2) return {};
    ScheduleAction action(session_, localized("Unlink Period", "Undo action name: schedule period unlinked"));
    schedDetach(session_, period.rowId);
    ActivationPeriod alone = *session_.period(period.rowId);
    alone.repeatType = schedRepeatRaw(SchedRepeat::none);
    session_.update(alone);
    return schedIndexesOf(session_, group);
}

bool ScheduleViewDataSource::removeItems(const IndexSet& indexes, RemovalScope scope) {
    const auto& periods = activations();
    if (scope == RemovalScope::checkOnly) {
        // Indexes out of range do not count as linked, so an empty or outdated selection answers
        // true.
        return std::none_of(indexes.begin(), indexes.end(), [&](std::size_t index) {
            return index < periods.size() && linkKind(periods[index]) != LinkKind::none;
        });
    }
    // All indexes are resolved to ids before the first removal, which would shift the positions
    // behind it. The set also merges duplicates when several selected periods belong to one group.
    std::set<std::int64_t> ids;
    for (const auto index : indexes) {
        if (index >= periods.size()) continue;
        if (scope == RemovalScope::all) {
            const auto group = linkedPeriods(periods[index].rowId);
            ids.insert(group.begin(), group.end());
        } else {
            ids.insert(periods[index].rowId);
        }
    }
    removePeriods(ids);
    return true;
}

// The shared end of the removal paths that go by selection or by id: one undo group around all the
// ids, however many groups they touch.
void ScheduleViewDataSource::removePeriods(const std::set<std::int64_t>& ids) {
    ScheduleAction action(session_, localized("Remove Periods", "Undo action name: schedule periods removed"));
    schedRemoveAll(session_, ids);
}

}  // namespace kestovar
