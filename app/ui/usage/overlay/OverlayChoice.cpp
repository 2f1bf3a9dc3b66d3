/*
 * Maps the session and connection state to an overlay kind, and the connection state to the texts
 * and action of the filter-disabled card. Both are functions of their arguments, with no state
 * kept between calls. The two agree on the states that matter: those for which the first can pick
 * the filter-disabled card are those for which the second has a title.
 */
#include "app/ui/usage/overlay/OverlayChoice.h"

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

OverlayKind overlayChoice(FilterMode sessionFilterMode, bool globalFilter, NEConnectionMonitor::State connection) {
    using State = NEConnectionMonitor::State;
    // Tested before the connection, so lockdown with a lost connection gives limitReached. With
    // globalFilter off the connection still decides.
    if (sessionFilterMode == FilterMode::lockdown && globalFilter) return OverlayKind::limitReached;
    if (connection == State::stopped || connection == State::interrupted || connection == State::invalidated)
        return OverlayKind::filterDisabled;
    return OverlayKind::none;
}

FilterDisabledContent filterDisabledContent(NEConnectionMonitor::State connection) {
    using State = NEConnectionMonitor::State;
    FilterDisabledContent content;
    content.buttonLabel = localized("Quit");
    switch (connection) {
        case State::stopped:
            content.title = localized("The filter has been disabled by an external action");
            content.explanation = localized("Re-enable the filter to allow Kestovar to control data usage again");
            content.buttonLabel = localized("Enable filter");
            content.action = FilterDisabledAction::restartFilter;
            break;
        case State::interrupted:
            content.title = localized("The filter connection has been lost");
            content.explanation = localized("Trying to restart connection. If that fails, you need to restart Kestovar");
            break;
        case State::invalidated:
            content.title = localized("The filter connection has been lost");
            // The key keeps its spelling: translations are looked up by it.
            content.explanation =
                localized("A fatal error was encountered trying to reconnect. You need to restart Kestovar");
            break;
        // These states leave title and explanation empty, with the Quit label and the default quit
        // action.
        case State::indeterminate:
        case State::idle:
        case State::running: break;
    }
    return content;
}

}  // namespace kestovar::ui
