#pragma once
// Location authorization, which other systems require before they name Wi-Fi
// networks. Linux asks none: SystemLocationServices is always authorized, so
// the location alerts of the observer never show there; the interface keeps
// the sequence for systems (and tests) where the answer may differ.
#include <string_view>

#include "platform/reactive/Subjects.h"

namespace kestovar {

// Authorization statuses: 0 not determined, 1 restricted, 2 denied, 3 authorized, 4 when in use.
std::string_view authorizationStatusDescription(int status);

class LocationServices {
public:
    virtual ~LocationServices() = default;
    // The status at this moment.
    virtual int authorizationStatus() const = 0;
    // Asks the user; the answer arrives through authorizationChanged.
    virtual void requestAlwaysAuthorization() = 0;
    // The last status reported; starts at 0 (not determined).
    CurrentValueSubject<int>& authorizationChanged() { return authorizationChanged_; }

private:
    CurrentValueSubject<int> authorizationChanged_{0};
};

class SystemLocationServices final : public LocationServices {
public:
    int authorizationStatus() const override;
    // Granted at once.
    void requestAlwaysAuthorization() override;
};

}  // namespace kestovar
