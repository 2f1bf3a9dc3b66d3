#pragma once
// The busy bar: animating means an indeterminate bar (range 0..0), stopped an
// empty one. The configuration runs after every update, so it may override
// what the flag did.
#include <QProgressBar>
#include <functional>

namespace kestovar::ui {

class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressIndicator(std::function<void(QProgressBar&)> configuration = {}, QWidget* parent = nullptr);

    void setAnimating(bool animating);
    bool isAnimating() const { return animating_; }

private:
    std::function<void(QProgressBar&)> configuration_;
    bool animating_ = false;
};

}  // namespace kestovar::ui
