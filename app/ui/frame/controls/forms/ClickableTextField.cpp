/*
 * Turns a mouse press with Alt held, whichever the button, into altClicked and withholds it from
 * QLineEdit, so cursor and selection stay as they were.
 */
#include "app/ui/frame/controls/forms/ClickableTextField.h"

#include <QMouseEvent>

namespace kestovar::ui {

void ClickableTextField::mousePressEvent(QMouseEvent* event) {
    if (event->modifiers() & Qt::AltModifier) {
        event->accept();
        emit altClicked();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

}  // namespace kestovar::ui
