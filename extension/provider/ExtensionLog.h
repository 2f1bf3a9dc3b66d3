#pragma once
// The extension's log objects all carry the program's bundle identifier as
// subsystem. It is read once; a program without one cannot log and stops.
#include <string>

#include "platform/log/Log.h"

namespace kestovar {

// The main bundle's identifier; a missing one ends the process.
const std::string& extensionSubsystem();
// Made on first use, shared: category "FilterDataProvider".
const Logger& providerLog();
// Made on first use, shared: category "FilterEngine".
const Logger& filterEngineLog();

}  // namespace kestovar
