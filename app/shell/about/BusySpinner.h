#pragma once
// The indicator of a running check: eight spokes in the text colour, the
// brightest one going round while it spins. Its turn is a Qt animation, so it
// runs on the process clock's animation driver.
#include <QVariantAnimation>
#include <QWidget>

namespace kestovar {

class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isSpinning() const { return turn_.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation turn_;
    int lead_ = 0;  // the brightest spoke
};

}  // namespace kestovar
