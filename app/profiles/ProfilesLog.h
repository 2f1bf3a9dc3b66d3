#pragma once
#include "platform/log/Log.h"

namespace kestovar {

// Category "Profile": the profile and application-state operations.
const Logger& profileLog();
// Category "ProfileManager".
const Logger& profileManagerLog();

}  // namespace kestovar
