/*
 * Filters the key presses of the whole application and closes the visible window around the widget
 * that receives Ctrl+W.
 */
#include "app/shell/WindowKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kestovar {

void WindowKeys::install() {
    static WindowKeys* filter = nullptr;
    // A call before the application exists does nothing and can be repeated later.
    if (filter || !qApp) return;
    filter = new WindowKeys(qApp);
    qApp->installEventFilter(filter);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto modifiers = key->modifiers();
    if (key->key() != Qt::Key_W || !(modifiers & Qt::ControlModifier) || (modifiers & Qt::ShiftModifier)) return false;
    // Qt may offer the press to a QWindow first; that one is let through so that it still reaches
    // the widget.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    QWidget* window = widget->window();
    if (!window || !window->isVisible()) return false;
    window->close();
    return true;
}

}  // namespace kestovar
