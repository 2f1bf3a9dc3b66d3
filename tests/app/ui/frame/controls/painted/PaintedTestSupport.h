#pragma once
// Pointer events and pixel reads for the painted controls' widget tests.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

namespace kestovar::ui::test {

// Delivers a left-button event at (x, y) the way the application would,
// so a disabled widget does not receive it.
inline void sendMouse(QWidget& widget, QEvent::Type type, double x, double y,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF local(x, y);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, widget.mapToGlobal(local), button, held, modifiers);
    QApplication::sendEvent(&widget, &event);
}

inline QColor pixelAt(QWidget& widget, int x, int y) {
    const QImage image = widget.grab().toImage();
    const double scale = image.devicePixelRatio();
    return image.pixelColor(int(x * scale), int(y * scale));
}

// Blue well above red: the default accent colour, not the grey track or the white knob.
inline bool looksLikeAccent(const QColor& color) { return color.blue() > color.red() + 60; }

}  // namespace kestovar::ui::test
