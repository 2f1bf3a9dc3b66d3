#pragma once
// What the popover hangs from: the status item's icon on screen.
#include "shared/settings/Rect.h"

namespace kestovar::ui {

class PopoverAnchor {
public:
    virtual ~PopoverAnchor() = default;
    // The icon's frame in global coordinates; the zero rectangle while unknown.
    virtual Rect anchorRect() const = 0;
    // Draws the icon as pressed while the attached popover is open.
    virtual void setHighlighted(bool highlighted) = 0;
};

}  // namespace kestovar::ui
