#pragma once
// The five images of the menu-bar icon, by asset name. Template images are
// monochrome and take the panel's text colour; the others keep their colours.
#include <string_view>

namespace kestovar::ui {

enum class StatusImage { menuIcon, menuIconDisabled, menuIconRed, menuIconLockdown, menuIconWarning };

constexpr std::string_view statusImageName(StatusImage image) {
    switch (image) {
        case StatusImage::menuIcon: return "MenuIcon";
        case StatusImage::menuIconDisabled: return "MenuIconDisabled";
        case StatusImage::menuIconRed: return "MenuIconRed";
        case StatusImage::menuIconLockdown: return "MenuIconLockdown";
        case StatusImage::menuIconWarning: return "MenuIconWarning";
    }
    return "MenuIcon";
}

constexpr bool isTemplateImage(StatusImage image) {
    return image == StatusImage::menuIcon || image == StatusImage::menuIconDisabled;
}

}  // namespace kestovar::ui
