/*
 * Turns the gallery's dark flag into the matching shared palette, defining no colours itself.
 */
#include "app/ui/frame/controls/gallery/GalleryPalette.h"

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

QPalette galleryPalette(bool dark) {
    return appearancePalette(dark ? Appearance::dark : Appearance::light);
}

}  // namespace kestovar::ui
