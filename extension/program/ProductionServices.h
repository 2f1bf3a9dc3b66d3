#pragma once
// The filter program's provider drives the real engine, XPC service and
// model-sync channel, with attribution from /proc and the coalescing rules.
#include <functional>
#include <string>

#include "extension/provider/FilterDataProvider.h"

namespace kestovar {

// `cannotServe` hears why the filter's service could not start listening
// (nobody could then reach the filter).
FilterDataProvider::Services productionServices(std::function<void(std::string why)> cannotServe = {});

}  // namespace kestovar
