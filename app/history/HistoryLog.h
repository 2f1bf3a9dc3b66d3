#pragma once
#include "platform/log/Log.h"

namespace kestovar {

// The history's log, category "History".
const Logger& historyLog();

}  // namespace kestovar
