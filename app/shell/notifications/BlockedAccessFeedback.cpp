/*
 * Decides whether a blocked access gets feedback, from the application's previous access.
 */
#include "app/shell/notifications/BlockedAccessFeedback.h"

namespace kestovar {

bool BlockedAppsRecord::recordAccess(const std::string& bundle, Date now, std::int64_t soundTimeout) {
    const auto found = lastAccess_.find(bundle);
    bool due = found == lastAccess_.end();
    if (!due && soundTimeout >= 1) due = now.timeIntervalSince(found->second) >= static_cast<double>(soundTimeout);
    // Stored even without feedback: with a timeout of 10, accesses at 0, 6 and 12 s give only the
    // first one feedback.
    lastAccess_[bundle] = now;
    return due;
}

}  // namespace kestovar
