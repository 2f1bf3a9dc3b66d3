#include "app/shell/ApplicationActivation.h"

#include <QGuiApplication>

namespace kestovar {

QMetaObject::Connection followApplicationActivation(std::function<void()> becameActive) {
    // Qt signals only changes of the state, so one activation calls once.
    return QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                            [becameActive = std::move(becameActive)](Qt::ApplicationState state) {
                                if (state == Qt::ApplicationActive) becameActive();
                            });
}

}  // namespace kestovar
