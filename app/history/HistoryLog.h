#pragma once
#include "platform/log/Log.h"

namespace kestovar {

// The history's log, category "History".
const Logger& historyLog();

// The log of the history's sessions, category "Session".
const Logger& sessionLog();

}  // namespace kestovar
