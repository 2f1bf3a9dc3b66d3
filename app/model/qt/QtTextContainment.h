#pragma once
// Installs Qt's case-insensitive containment as the name filter's test.

namespace kestovar {

void installQtTextContainment();

}  // namespace kestovar
