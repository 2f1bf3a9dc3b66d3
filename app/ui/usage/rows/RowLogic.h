#pragma once
// What the application rows and their indicators decide, free of widgets: the
// icon's colour controls, the usage bar's fraction, colour and width, the
// colours of the speed figures, which indication a row shows and when the
// details button shows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/model/PresentationAppTreeModel.h"
#include "app/ui/frame/status/DisplayEnumerations.h"
#include "shared/model/FlowTypes.h"

namespace kestovar::ui {

// Colour controls applied to an application's icon.
struct IconAppearance {
    double saturation = 1.0;
    double brightness = 0.0;
    double opacity = 1.0;
    bool operator==(const IconAppearance&) const = default;
};

// The list's row: a locked-down session greys every icon; otherwise a blocked
// application is greyed while filtering; report mode draws it translucent.
IconAppearance rootRowIconAppearance(FilterMode sessionFilterMode, bool globalFilter, bool bundleEnabled,
                                     UIMode mode);
// The details page's row: greyed only when blocked while filtering.
IconAppearance bundleRowIconAppearance(bool globalFilter, bool bundleEnabled);

// The share of the largest application's usage, 0 while that is below one byte.
double usageFraction(std::int64_t totalBytes, std::int64_t topUsage);
// Whether the usage bar is drawn in colour rather than grey.
bool usageBarInColour(UIMode mode, bool bundleEnabled);
// The bar's width beside a caption of `textWidth`: never less than half its height.
double dynamicBarWidth(double progress, double barHeight, double availableWidth, double textWidth, double spacing);

// A speed figure is drawn in the primary colour from this rate on (bytes per second).
inline constexpr std::int64_t kPrimaryRateThreshold = 1001;
bool rateInPrimaryColour(std::int64_t rate);
// A direction's arrow takes its colour from one byte per second on.
bool rateArrowActive(std::int64_t rate);
// A rate as count and unit in kilobytes, megabytes or gigabytes; nothing for an
// undefined (negative) rate.
std::optional<std::pair<std::string, std::string>> compactRate(std::int64_t rate);

enum class RowIndication { none, lastActivity, bandwidthSeparate, bandwidthCombined };
// `lastActivity`: seconds since the reference date, 0 when the application never moved data.
RowIndication rowIndication(UIMode mode, TrafficViewType view, double lastActivity);

// The details chevron: under the pointer, or always while a screen reader runs.
bool detailsButtonVisible(bool hovered, bool screenReaderRunning);

// The check box's tooltip for the application's current state.
std::string allowToggleTooltip(bool enabled);

// The names a flow row shows for its status and connection class.
std::string flowStatusName(FlowStatus status);
std::string flowTrafficClassName(FlowTrafficClass trafficClass);

// A byte count as the rows show it ("1.2 MB", "Zero KB").
std::string formattedBytes(std::int64_t bytes);

// Group nodes of the tree (not applications) cannot be shown in the file manager.
bool isGroupIdentifier(const std::string& identifier);

// The line under an application's name: its identifier, which a user knows from the system's own tools;
// for a group node, whose identifier is ours alone, how many applications it gathers.
std::string bundleSubtitle(const std::string& identifier, std::size_t memberCount);

}  // namespace kestovar::ui
