#pragma once
// The filter program's provider drives the real engine, XPC service and
// model-sync channel, with attribution from /proc and the coalescing rules.
#include "extension/provider/FilterDataProvider.h"

namespace kestovar {

FilterDataProvider::Services productionServices();

}  // namespace kestovar
