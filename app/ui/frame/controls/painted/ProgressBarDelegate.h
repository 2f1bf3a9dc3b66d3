#pragma once
// What a layered usage bar tells its owner about the pointer.

namespace kestovar::ui {

class ProgressBar;

class ProgressBarDelegate {
public:
    virtual ~ProgressBarDelegate() = default;
    // The pointer has rested on the bar for the hover delay.
    virtual void progressBarHoverBegan(ProgressBar& bar) = 0;
    // The pointer left after a hover began.
    virtual void progressBarHoverEnded(ProgressBar& bar) = 0;
    virtual void progressBarOptionClicked(ProgressBar& bar) = 0;
    virtual void progressBarClicked(ProgressBar& bar) = 0;
};

}  // namespace kestovar::ui
