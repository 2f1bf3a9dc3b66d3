#pragma once
// The quiet-time slider's eight positions: 1, 3, 5, 10 and 30 minutes, 1 and
// 3 hours, then "Only once" (-1). A stored number of seconds shows at the
// highest position whose time it reaches; below one second the notifications
// signal once per application, so such a value shows "Only once", and a few
// seconds show the shortest time rather than the longest.
#include <cstdint>
#include <string>

namespace kestovar::ui {

inline constexpr int soundTimeoutPositionCount = 8;
inline constexpr int soundTimeoutOnlyOncePosition = 7;

// The seconds of a position; -1 ("Only once") for the last and for any position outside the slider.
std::int64_t soundTimeoutSeconds(int position);
// The localized label of a position; "" outside the slider.
std::string soundTimeoutLabel(int position);
// The position that shows a stored value.
int soundTimeoutPosition(std::int64_t seconds);
// The explanation under the slider for the value and label of its position.
std::string soundTimeoutHelpText(std::int64_t seconds, const std::string& label);

}  // namespace kestovar::ui
