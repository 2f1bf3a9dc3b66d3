/*
 * Gives authorization codes a readable text for the log, and supplies the fixed Linux answer,
 * where the status is a constant and a request merely publishes it.
 */
#include "app/network/LocationServices.h"

#include "platform/netenv/NetworkServices.h"

namespace kestovar {

std::string_view authorizationStatusDescription(int status) {
    switch (status) {
        case 0: return "Not determined";
        case 1: return "Restricted";
        case 2: return "Denied";
        case 3: return "Authorized";
        case 4: return "Authorized when in use";
        default: return "Unknown";
    }
}

int SystemLocationServices::authorizationStatus() const { return kLocationAuthorized; }

// Until this runs, authorizationChanged() still holds 0, although authorizationStatus() already
// answers kLocationAuthorized.
void SystemLocationServices::requestAlwaysAuthorization() { authorizationChanged().send(kLocationAuthorized); }

}  // namespace kestovar
