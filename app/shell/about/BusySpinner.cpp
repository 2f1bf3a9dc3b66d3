/*
 * Draws a ring of spokes that fade behind a leading one. An endless animation counts the lead
 * round, and paintEvent works from that number alone.
 */
#include "app/shell/about/BusySpinner.h"

#include <QPainter>
#include <QtMath>

namespace kestovar {

namespace {
constexpr int kSpinnerSpokes = 8;
}  // namespace

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    turn_.setStartValue(0);
    // The end value is 8, not 7, so that the last spoke gets its full share of the turn: 800 ms
    // give 100 ms to each. The remainder below turns the final 8 into 0.
    turn_.setEndValue(kSpinnerSpokes);
    turn_.setDuration(800);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int lead = value.toInt() % kSpinnerSpokes;
        // Values arrive far more often than the lead moves, so unchanged ones cause no repaint.
        if (lead == lead_) return;
        lead_ = lead;
        update();
    });
}

void BusySpinner::startAnimation() {
    if (!isSpinning()) turn_.start();
}

void BusySpinner::stopAnimation() { turn_.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    const double side = std::min(width(), height());
    if (side < 4) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor ink = palette().color(QPalette::WindowText);
    QPen pen(ink, std::max(1.5, side / 9), Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < kSpinnerSpokes; ++spoke) {
        // Fading behind the lead spoke, clockwise.
        const int behind = (lead_ - spoke + kSpinnerSpokes) % kSpinnerSpokes;
        // Opacity runs from 1 down to 0.2. With the lead at 2, spoke 1 is one behind and gets
        // about 0.89, while spoke 3 is seven behind and gets 0.2.
        ink.setAlphaF(1.0 - 0.8 * behind / (kSpinnerSpokes - 1));
        pen.setColor(ink);
        painter.setPen(pen);
        const double angle = 2 * M_PI * spoke / kSpinnerSpokes;
        // The y axis points down, so the negated cosine puts spoke 0 at the top and spoke 2 at the
        // right.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * side * 0.22, direction * side * 0.44);
    }
}

}  // namespace kestovar
