/*
 * Builds the text form of a session status, testing id and start date separately, so either may be
 * missing alone.
 */
#include "app/sessions/SessionsStatus.h"

#include "app/calendar/DateInterval.h"

namespace kestovar {

std::string SessionsStatus::description() const {
    return "Session Id " + (id ? id->uuidString() : std::string("---")) + " started " +
           (startDate ? describeDate(*startDate) : std::string("---"));
}

}  // namespace kestovar
