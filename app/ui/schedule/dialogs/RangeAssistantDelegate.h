#pragma once
// What the range assistant asks of whoever adds the periods (the pane).
#include <optional>
#include <string>

namespace kestovar::ui {

// A day choice of the assistant: a range of days or one weekday.
enum class RangeDayChoice : int {
    weekdays = 0,   // Monday to Friday
    weekends = 1,   // Saturday and Sunday
    everyDay = 2,
    separator = 3,  // the separator row: no day
    // 4 … 10: one weekday, its number (1 = Sunday … 7 = Saturday) plus 3.
};
inline RangeDayChoice singleDayChoice(int dayOfWeek) { return static_cast<RangeDayChoice>(dayOfWeek + 3); }

struct RangeRequest {
    RangeDayChoice startDay = RangeDayChoice::weekdays;
    RangeDayChoice endDay = RangeDayChoice::weekdays;
    bool forceOff = false;
    std::optional<std::string> profileName;  // the stored name; none: automatic
    double startTime = 0;                     // seconds after midnight
    double endTime = 3600;                    // up to 86400; before the start: the period runs past midnight
    bool operator==(const RangeRequest&) const = default;
};

struct RangeAnswer {
    enum class Kind {
        added,       // `count` periods were added
        intersects,  // nothing added: periods are in the way and removing them was not allowed
        failed,      // nothing added, for `reason`
    };
    Kind kind = Kind::failed;
    int count = 0;
    std::string reason;
};

class RangeAssistantDelegate {
public:
    virtual ~RangeAssistantDelegate() = default;
    virtual RangeAnswer addActivationRange(const RangeRequest& request, bool removingIntersections) = 0;
};

}  // namespace kestovar::ui
