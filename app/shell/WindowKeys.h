#pragma once
// Ctrl+W closes the application's window that has the focus, as a desktop
// expects of every window; with Shift held (Ctrl+Shift+W) it does not, and the
// key goes on as usual. Installed once on the application.
#include <QObject>

namespace kestovar {

class WindowKeys final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Installs one filter on the running QApplication (kept until it ends).
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kestovar
