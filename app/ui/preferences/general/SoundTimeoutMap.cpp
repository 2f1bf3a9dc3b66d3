/*
 * Maps slider positions to seconds, labels and help text through one constant table, whose index
 * is the position. Seconds convert back by a search of the same table, so times between two stops
 * lose their exact value.
 */
#include "app/ui/preferences/general/SoundTimeoutMap.h"

#include <array>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

struct TimeoutStop {
    std::int64_t seconds;
    const char* label;
    const char* comment;
};

// The times must rise up to the last entry, since soundTimeoutPosition keeps the last stop that
// fits; -1 stays at the end, outside that search.
constexpr std::array<TimeoutStop, soundTimeoutPositionCount> kTimeoutStops{{
    {60, "1 minute", "1 minute timeout"},
    {180, "3 minutes", "3 minutes timeout"},
    {300, "5 minutes", "5 minutes timeout"},
    {600, "10 minutes", "10 minutes timeout"},
    {1800, "30 minutes", "30 minutes timeout"},
    {3600, "1 hour", "1 hour timeout"},
    {10800, "3 hours", "3 hours timeout"},
    {-1, "Only once", "Play sound only once"},
}};

bool onSlider(int position) { return position >= 0 && position < soundTimeoutPositionCount; }

}  // namespace

std::int64_t soundTimeoutSeconds(int position) { return onSlider(position) ? kTimeoutStops[position].seconds : -1; }

std::string soundTimeoutLabel(int position) {
    if (!onSlider(position)) return {};
    return localized(kTimeoutStops[position].label, kTimeoutStops[position].comment);
}

// 900 passes the stops up to 600 and gives position 3; 45 passes none and stays at 0; 0 gives 7.
int soundTimeoutPosition(std::int64_t seconds) {
    if (seconds < 1) return soundTimeoutOnlyOncePosition;
    int position = 0;
    for (int i = 0; i < soundTimeoutOnlyOncePosition; ++i)
        if (kTimeoutStops[i].seconds <= seconds) position = i;
    return position;
}

std::string soundTimeoutHelpText(std::int64_t seconds, const std::string& label) {
    if (seconds < 1)
        return localized("A blocked application will only be signalled once per session", "Help text for timeout, once");
    std::string text =
        localized("A blocked application won't be signalled until %@ after last notification", "Help text for timeout");
    // A translation without the placeholder is shown as it is.
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, label);
    return text;
}

}  // namespace kestovar::ui
