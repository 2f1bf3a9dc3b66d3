#pragma once
// What the About window shows of its update check, by state: the text, the
// update button, and the progress indicator's slot (open while it checks).
#include <optional>
#include <string>

#include "app/shell/updates/UpdateInformation.h"

namespace kestovar {

enum class AboutUpdateState { checking, updateAvailable, upToDate, checkFailed };

struct AboutUpdateView {
    std::string text;
    bool updateButtonShown = false;
    double progressWidth = 0;    // the indicator's width
    double progressSpacing = 0;  // the space beside it
};

inline constexpr double kAboutProgressWidth = 16;
inline constexpr double kAboutProgressSpacing = 8;

// `update` is read in the available state only.
AboutUpdateView aboutUpdateView(AboutUpdateState state, const std::optional<UpdateInformation>& update = std::nullopt);

}  // namespace kestovar
