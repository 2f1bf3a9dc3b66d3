#pragma once
// Where the activation controller takes the live per-application states from
// and where it hands a loaded profile's states to: the presentation model in
// the application, a plain recorder in tests.
#include "app/profiles/ExtendedAppState.h"

namespace kestovar {

class ProfileStatesTarget {
public:
    virtual ~ProfileStatesTarget() = default;
    // The state of every application of the live tree, by unique key.
    virtual ApplicationStates collectApplicationStates() = 0;
    // Applies a loaded profile's states to the live tree and sends the resulting rules.
    virtual void applyApplicationStates(const ApplicationStates& states) = 0;
};

}  // namespace kestovar
