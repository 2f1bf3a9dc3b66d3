#pragma once
// Blocks of the weekly schedule. A period repeated over several days is one
// row per day: the head (no parent, repeat "everyDay") and its children.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/profiles/StoreSession.h"

namespace kestovar {

struct ActivationPeriod {
    enum class ActivationType : int { forceOn = 0, forceOff = 1 };
    enum class RepeatType : int { none = 0, everyDay = 1 };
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

    // The whole repetition group of the period (the period itself included).
    static std::set<std::int64_t> linkedPeriods(std::int64_t rowId, StoreSession& session);
    // Takes the period out of its group; the period's own repeat type stays.
    static void unlink(std::int64_t rowId, StoreSession& session);
};

}  // namespace kestovar
