#pragma once
// The shared light and dark appearance palettes, as the gallery names them.
#include <QPalette>

namespace kestovar::ui {

QPalette galleryPalette(bool dark);

}  // namespace kestovar::ui
