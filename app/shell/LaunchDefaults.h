#pragma once
// Defaults the launch sequence writes before anything reads them.
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace kestovar {

// A first run has no "UserChosenProfileType": it starts as the stored
// "ProfileType" (0 without one). A value already there stays, 0 included.
void seedUserChosenProfileType(UserDefaults& defaults, const Logger& log);

}  // namespace kestovar
