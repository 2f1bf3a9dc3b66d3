#pragma once
// The small status the traffic sessions publish to the user interface and the
// notifications: the open session, the filter mode last set on the tree and
// the last data-limit threshold reported.
#include <cstdint>
#include <optional>
#include <string>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "platform/coding/UUID.h"
#include "platform/core/Date.h"

namespace kestovar {

struct SessionsStatus {
    std::optional<UUID> id;
    std::optional<Date> startDate;
    FilterMode filterMode = FilterMode::normal;
    ThresholdType reachedThreshold = ThresholdType::none;
    std::int64_t volumeAtThresholdReach = 0;

    bool operator==(const SessionsStatus&) const = default;

    // "Session Id <uuid> started <date>"; a missing part prints as "---".
    std::string description() const;
};

}  // namespace kestovar
