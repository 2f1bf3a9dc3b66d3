#pragma once
// A check box speaks for the user however it flips: a click, Space, a screen
// reader's Toggle action (which emits toggled, never clicked) or a toggle()
// made on the user's behalf. onUserToggle() hears each of these once; a value
// the program shows from its model with showChecked() reaches no listener, so
// it never echoes back as a change of the user's.
#include <QAbstractButton>
#include <functional>

namespace kestovar::ui {

QMetaObject::Connection onUserToggle(QAbstractButton* box, QObject* context, std::function<void(bool)> changed);

// Shows the model's value; other signals of the box (and its accessible state event) still go out.
void showChecked(QAbstractButton* box, bool checked);

}  // namespace kestovar::ui
