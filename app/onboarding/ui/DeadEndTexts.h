#pragma once
// What the dead-end page says: why the machine stopped and what the user can do.
#include <string>
#include <vector>

#include "app/onboarding/machine/DeadEnd.h"

namespace kestovar::onboarding {

struct DeadEndTexts {
    std::string headline;
    std::string explanation;
    std::string errorLine;  // empty without a recorded error
    // One label per action of the dead end, in its order.
    std::vector<std::string> buttons;
};

DeadEndTexts deadEndTexts(const DeadEnd& deadEnd);

}  // namespace kestovar::onboarding
