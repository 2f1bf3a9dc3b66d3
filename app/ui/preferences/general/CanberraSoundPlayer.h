#pragma once
// Plays a sound of the theme once through libcanberra: the file when its path
// is known, else the theme's sound of that event id.
#include <QString>

namespace kestovar::ui {

struct ThemeSound;

class CanberraSoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer();
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    // Answers whether the sound started; a failure is logged.
    bool play(const ThemeSound& sound);

private:
    struct Context;
    Context* context_ = nullptr;
};

}  // namespace kestovar::ui
