/*
 * Picks the status item's icon from two remembered facts, the filter switch and the connection,
 * and sends it to the subscribers.
 */
#include "app/shell/interim/IconNotifications.h"

namespace kestovar {

void IconNotifications::activationStatusChanged(const ActivationStatus& status) {
    filterOn_ = status.globalFilter;
    // While the connection is broken the error icon stays; the stored switch decides the icon
    // after recovery.
    if (!connectionBroken_) icons_.send(filterOn_ ? StatusItemIcon::normal : StatusItemIcon::disabled);
}

void IconNotifications::filterConnectionStatusChanged(NEConnectionMonitor::State state) {
    connectionBroken_ = state == NEConnectionMonitor::State::interrupted || state == NEConnectionMonitor::State::invalidated;
    icons_.send(connectionBroken_ ? StatusItemIcon::error
                                  : (filterOn_ ? StatusItemIcon::normal : StatusItemIcon::disabled));
}

}  // namespace kestovar
