/*
 * Turns model values into what the rows show: icon looks, bar widths, rate texts, indications and
 * labels. The functions keep no state between calls and touch no widget; the caller reads the
 * model and passes in plain values. Some results feed others, as when a usage share becomes the
 * progress from which a bar's width is worked out.
 */
#include "app/ui/usage/rows/RowLogic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::ui {
namespace {

// "1.50" -> "1.5", "2.00" -> "2".
std::string rowLogicTrimmedNumber(std::string number) {
    // Without this check a whole number would lose real digits: "100" would become "1".
    if (number.find('.') == std::string::npos) return number;
    while (!number.empty() && number.back() == '0') number.pop_back();
    if (!number.empty() && number.back() == '.') number.pop_back();
    return number;
}

}  // namespace

// Lockdown greys the icon whatever the bundle's own setting; otherwise a disabled bundle is greyed
// only while the global filter is on. Opacity is decided separately, so a greyed icon in report
// mode is also faded to 0.6.
IconAppearance rootRowIconAppearance(FilterMode sessionFilterMode, bool globalFilter, bool bundleEnabled,
                                     UIMode mode) {
    IconAppearance look;
    if (sessionFilterMode == FilterMode::lockdown) {
        look.saturation = 0.0;
        look.brightness = -0.3;
    } else if (!bundleEnabled && globalFilter) {
        look.saturation = 0.0;
        look.brightness = -0.3;
    }
    look.opacity = mode == UIMode::report ? 0.6 : 1.0;
    return look;
}

IconAppearance bundleRowIconAppearance(bool globalFilter, bool bundleEnabled) {
    IconAppearance look;
    if (!bundleEnabled && globalFilter) {
        look.saturation = 0.0;
        look.brightness = -0.3;
    }
    return look;
}

// A top below 1 yields 0 and avoids dividing by zero. The result is not limited to 1: 150 bytes
// against a top of 100 give 1.5, which dynamicBarWidth() clamps.
double usageFraction(std::int64_t totalBytes, std::int64_t topUsage) {
    if (topUsage < 1) return 0.0;
    return static_cast<double>(totalBytes) / static_cast<double>(topUsage);
}

bool usageBarInColour(UIMode mode, bool bundleEnabled) {
    if (mode == UIMode::filter) return bundleEnabled;
    return mode != UIMode::report;
}

double dynamicBarWidth(double progress, double barHeight, double availableWidth, double textWidth, double spacing) {
    // NaN counts as nothing used, like a negative share.
    const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    // With progress 0.5, height 10, width 200, text 50 and spacing 5 the bar is 0.5 * 140 = 70
    // wide. Half the height is the least width, also when the text leaves no room.
    return std::max(barHeight * 0.5, clamped * (availableWidth - textWidth - 2 * spacing));
}

bool rateInPrimaryColour(std::int64_t rate) { return rate >= kPrimaryRateThreshold; }

bool rateArrowActive(std::int64_t rate) { return rate >= 1; }

// Units are chosen by the rounded value, so no text reads "1000 KB": 999499 gives "999" KB, while
// 999500 rounds to 1000 and becomes "1" MB. Likewise 999950000 becomes "1" GB. A negative rate has
// no text, and a small one such as 200 reads "0", distinct from "Zero".
std::optional<std::pair<std::string, std::string>> compactRate(std::int64_t rate) {
    if (rate < 0) return std::nullopt;
    if (rate == 0) return std::make_pair(std::string("Zero"), std::string("KB"));
    const double bytes = static_cast<double>(rate);
    if (std::round(bytes / 1e3) < 1000) return std::make_pair(fmt::format("{:.0f}", bytes / 1e3), std::string("KB"));
    if (std::round(bytes / 1e5) < 10000)
        return std::make_pair(rowLogicTrimmedNumber(fmt::format("{:.1f}", bytes / 1e6)), std::string("MB"));
    return std::make_pair(rowLogicTrimmedNumber(fmt::format("{:.2f}", bytes / 1e9)), std::string("GB"));
}

// Report mode overrides the chosen view. The last-activity view without a recorded activity
// matches none of the later cases and ends as none.
RowIndication rowIndication(UIMode mode, TrafficViewType view, double lastActivity) {
    if (mode == UIMode::report) return RowIndication::none;
    if (view == TrafficViewType::lastActivity && lastActivity > 0) return RowIndication::lastActivity;
    if (view == TrafficViewType::bandwidthSeparate) return RowIndication::bandwidthSeparate;
    if (view == TrafficViewType::bandwidthCombined) return RowIndication::bandwidthCombined;
    return RowIndication::none;
}

bool detailsButtonVisible(bool hovered, bool screenReaderRunning) { return hovered || screenReaderRunning; }

// The text names what the click will do, not the present state. It is returned in English, and the
// root row passes it through tr().
std::string allowToggleTooltip(bool enabled) {
    return enabled ? "Click to block internet access" : "Click to allow internet access";
}

std::string flowStatusName(FlowStatus status) {
    switch (status) {
        case FlowStatus::undefined: return "Undefined";
        case FlowStatus::new_: return "New";
        case FlowStatus::open: return "Open";
        case FlowStatus::closed: return "Closed";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new one is not handled.
    return "Undefined";
}

std::string flowTrafficClassName(FlowTrafficClass trafficClass) {
    switch (trafficClass) {
        case FlowTrafficClass::any: return "Any";
        case FlowTrafficClass::loopback: return "Loopback";
        case FlowTrafficClass::local: return "Local";
        case FlowTrafficClass::remote: return "Remote";
    }
    return "Any";
}

std::string formattedBytes(std::int64_t bytes) { return ByteCountFormatter().string(bytes); }

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool isGroupIdentifier(const std::string& identifier) { return identifier.rfind("kestovar.group", 0) == 0; }

std::string bundleSubtitle(const std::string& identifier, std::size_t memberCount) {
    if (!isGroupIdentifier(identifier)) return identifier;
    if (memberCount == 0) return localized("Group of applications", "Subtitle of a group without members yet");
    std::string text = memberCount == 1 ? localized("Group of %1 application", "Subtitle of a group of one")
                                        : localized("Group of %1 applications", "Subtitle of a group");
    // The number goes in after translation, so a translation may place it anywhere: 3 members give
    // "Group of 3 applications". A text without the placeholder stays as it is.
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, std::to_string(memberCount));
    return text;
}

}  // namespace kestovar::ui
