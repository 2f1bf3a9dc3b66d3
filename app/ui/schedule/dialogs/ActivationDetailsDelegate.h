#pragma once
// What the details popover asks of whoever owns the schedule (the pane). The
// popover names its period by the period's id, which stays the period's while
// others are added, removed or undone; a period that is gone has no details.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestovar::ui {

struct ActivationDetails {
    int dayOfWeek = 1;   // 1 = Sunday … 7 = Saturday
    double start = 0;    // seconds after midnight
    double end = 3600;   // up to 86400, the end of the day
    bool repeatsEveryDay = false;
    bool forceOff = false;
    std::optional<std::string> profileName;  // the stored name; none: automatic
};

class ActivationDetailsDelegate {
public:
    virtual ~ActivationDetailsDelegate() = default;
    virtual std::optional<ActivationDetails> activationDetails(std::int64_t periodId) = 0;
    // Answers through `applied` exactly once, at once or after asking the user.
    virtual void activationShouldChange(bool forceOff, std::int64_t periodId, std::function<void(bool applied)> applied) = 0;
    // True only when the period now lies on that day at those times.
    virtual bool activationTimesDidChange(int dayOfWeek, std::int64_t periodId, double start, double end) = 0;
    // The owner may ask the user first; it points the popover at the period's new id, or closes it.
    virtual void activationRepeatDidChange(bool everyDay, std::int64_t periodId) = 0;
    virtual void activationProfileDidChange(const std::optional<std::string>& storedName, std::int64_t periodId) = 0;
};

}  // namespace kestovar::ui
