/*
 * Matches the mouse pointer to the read-only state, once at construction and then on each
 * ReadOnlyChange event. Other changes go to QLineEdit alone and leave the pointer as it is.
 */
#include "app/ui/frame/controls/forms/CustomPointerTextField.h"

#include <QEvent>

namespace kestovar::ui {

Qt::CursorShape pointerShape(bool editable) { return editable ? Qt::IBeamCursor : Qt::PointingHandCursor; }

CustomPointerTextField::CustomPointerTextField(QWidget* parent) : QLineEdit(parent) { updatePointer(); }

void CustomPointerTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::ReadOnlyChange) updatePointer();
}

void CustomPointerTextField::updatePointer() { setCursor(pointerShape(!isReadOnly())); }

}  // namespace kestovar::ui
