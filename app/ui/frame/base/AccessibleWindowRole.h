#pragma once
// Qt shows a top-level QWidget subclass to screen readers as a nameless client
// area ("filler"); the windows of this application are windows. A class
// registered here is announced with the window role (its name is its
// accessible name, else its title).
#include <QMetaObject>

namespace kestovar::ui {

// Once per class, from its constructor; later calls for the same class do nothing.
void registerAccessibleWindowClass(const QMetaObject& windowClass);

}  // namespace kestovar::ui
