#pragma once
// Light and dark palettes for showing the controls the same way on every
// desktop: Fusion's light palette, and a dark one built on the same roles.
#include <QPalette>

namespace kestovar::ui {

QPalette galleryPalette(bool dark);

}  // namespace kestovar::ui
