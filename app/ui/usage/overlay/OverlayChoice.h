#pragma once
// What covers the application list, as plain choices: the overlay for the
// session's state, and what the filter-disabled card says and offers for the
// state of the connection to the filter.
#include <string>

#include "app/model/PresentationAppTreeModel.h"
#include "messaging/monitor/NEConnectionMonitor.h"

namespace kestovar::ui {

enum class OverlayKind { none, limitReached, filterDisabled };

// A locked-down session while filtering comes first: it hides a stopped or lost
// connection. A lockdown with filtering off shows nothing.
OverlayKind overlayChoice(FilterMode sessionFilterMode, bool globalFilter, NEConnectionMonitor::State connection);

enum class FilterDisabledAction { restartFilter, quit };

struct FilterDisabledContent {
    std::string title;        // empty when the state has none
    std::string explanation;  // empty when the state has none
    std::string buttonLabel;
    FilterDisabledAction action = FilterDisabledAction::quit;
    bool operator==(const FilterDisabledContent&) const = default;
};

// Localized texts; every state but a stopped filter offers to quit.
FilterDisabledContent filterDisabledContent(NEConnectionMonitor::State connection);

}  // namespace kestovar::ui
