#pragma once
// What the icon controller draws on: the status item's button. UI-free, so the
// controller runs in plain tests against a recording button.
#include <string>

#include "app/ui/frame/status/StatusImage.h"

namespace kestovar::ui {

class StatusItemButton {
public:
    virtual ~StatusItemButton() = default;
    virtual void setImage(StatusImage image) = 0;
    virtual void setToolTip(const std::string& text) = 0;
};

}  // namespace kestovar::ui
