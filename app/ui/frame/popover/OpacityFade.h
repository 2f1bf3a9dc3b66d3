#pragma once
// Fades a window's opacity with a QVariantAnimation, so that it runs on the
// process clock's animation driver.
#include <QVariantAnimation>
#include <QWidget>

namespace kestovar::ui {

class OpacityFade final : public QObject {
    Q_OBJECT
public:
    explicit OpacityFade(QWidget* window);
    void run(double from, double to, double seconds, QEasingCurve::Type curve = QEasingCurve::InOutQuad);
    // Stops a running fade and sets the opacity.
    void set(double opacity);
    bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }

private:
    QWidget* window_;
    QVariantAnimation animation_;
};

}  // namespace kestovar::ui
