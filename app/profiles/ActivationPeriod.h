#pragma once
// Blocks of the weekly schedule. A period linked over several days is one row
// per day: the head (no parent) and its children. A repetition (repeat
// "everyDay") shares its time on every member; a range over several days
// (repeat "range") shares type and profile, each day keeping its own time.
// Deleting a head through remove() relinks its children first: the schema's
// cascade on parent_id never takes a group's survivors with it.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/profiles/StoreSession.h"

namespace kestovar {

struct ActivationPeriod {
    enum class ActivationType : int { forceOn = 0, forceOff = 1 };
    enum class RepeatType : int { none = 0, everyDay = 1, range = 2 };
    static std::optional<ActivationType> activationTypeFromRaw(int raw);
    static std::optional<RepeatType> repeatTypeFromRaw(int raw);

    std::int64_t rowId = 0;
    int activationType = 0;
    int dayOfWeek = 1;  // 1 = Sunday ... 7 = Saturday
    double startTime = 0;
    double duration = 3600;
    int repeatType = 0;
    int restrictionType = 0;
    std::optional<std::int64_t> parentRowId;
    std::optional<std::int64_t> profileRowId;

    // Inserts the period as given (a new period is single until linked); returns it with its row id.
    static ActivationPeriod insert(ActivationPeriod period, StoreSession& session);
    static std::optional<ActivationPeriod> find(std::int64_t rowId, StoreSession& session);
    static std::vector<ActivationPeriod> fetchAll(StoreSession& session);
    static std::vector<std::int64_t> children(std::int64_t rowId, StoreSession& session);
    void update(StoreSession& session) const;
    // Deletes the period; a head's children are relinked to one of them first.
    static void remove(std::int64_t rowId, StoreSession& session);

    bool operator==(const ActivationPeriod&) const = default;

    // The whole repetition group of the period (the period itself included).
    static std::set<std::int64_t> linkedPeriods(std::int64_t rowId, StoreSession& session);
    // Takes the period out of its group; the period's own repeat type stays.
    static void unlink(std::int64_t rowId, StoreSession& session);
    // Makes `newHead` the head of `members` (the children of a head that leaves): it loses its
    // parent, the others take it as theirs. A head left with no children (`childCount` 1: the
    // old head had only this one) stands alone with repeat type "none".
    static void relinkRepetitionGroup(const std::vector<std::int64_t>& members, std::int64_t newHead, int childCount,
                                      StoreSession& session);
};

}  // namespace kestovar
