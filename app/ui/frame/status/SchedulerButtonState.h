#pragma once
// The scheduler button of the top bar: its clock icon, whether it shows, and
// its tooltip, from the activation status. One value, so a view that draws
// the icon has the visibility at hand too.
#include <string>

#include "app/activation/ActivationStatus.h"
#include "app/ui/frame/status/ClockFace.h"
#include "app/ui/frame/status/StatusDateTexts.h"

namespace kestovar::ui {

struct SchedulerButtonState {
    ClockImageSpec icon;
    bool visible = false;
    std::string tooltip;
    bool operator==(const SchedulerButtonState&) const = default;
};

SchedulerButtonState schedulerButtonState(const ActivationStatus& status, const StatusDateTexts& texts, Date now);

}  // namespace kestovar::ui
