#pragma once
// A stand-in for the About window until it is built: a small window that says
// what the program is and its build. It exists once: asked again it comes to
// the front; closed it is freed and the next request builds a new one.
#include <QPointer>
#include <QWidget>

namespace kestovar {

class InterimAboutWindow {
public:
    void show();
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> window_;
};

}  // namespace kestovar
