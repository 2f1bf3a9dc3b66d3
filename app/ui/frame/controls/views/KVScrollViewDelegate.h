#pragma once
// What a KVScrollView asks of the owner of its background.

namespace kestovar::ui {

class KVScrollViewDelegate {
public:
    virtual ~KVScrollViewDelegate() = default;
    // Redraw the background for the scroll view's current size and palette.
    virtual void updateBackgroundLayer() = 0;
    // The scroll view now shows on a screen of this device pixel ratio.
    virtual void backgroundContentsScaleChanged(double scale) = 0;
};

}  // namespace kestovar::ui
