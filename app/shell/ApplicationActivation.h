#pragma once
// The desktop's activation of the application as the delegate hears of it:
// the application turning active, that is one of its windows taking the
// keyboard from another program (moving between our own windows is no change).
#include <QMetaObject>
#include <functional>

namespace kestovar {

// Calls `becameActive` on the main thread each time the application turns
// active; the connection ends with the application or when disconnected.
QMetaObject::Connection followApplicationActivation(std::function<void()> becameActive);

}  // namespace kestovar
