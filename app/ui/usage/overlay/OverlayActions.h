#pragma once
// What the overlays ask of the application beyond the status model: restart
// the filter that was switched off from outside, or quit by the application's
// own quit path (so the program ends as it does from the tray menu).
#include <functional>

namespace kestovar::ui {

struct OverlayActions {
    std::function<void()> restartFilter;
    std::function<void()> quit;
};

}  // namespace kestovar::ui
