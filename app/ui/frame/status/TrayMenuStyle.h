#pragma once
// The tray menu's style: the desktop's own, except for the separators, which it
// draws in a mix of the menu's text and ground colours. The common styles shade
// the ground for them, which barely shows on a dark menu.
#include <QProxyStyle>

namespace kestovar::ui {

class TrayMenuStyle final : public QProxyStyle {
public:
    // How far from the ground towards the text a separator's colour lies.
    static constexpr double separatorTextShare = 0.3;

    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace kestovar::ui
