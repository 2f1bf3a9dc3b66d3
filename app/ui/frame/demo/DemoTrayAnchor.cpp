/*
 * Gives the popover something to point at, choosing between tray icon and button bar once, in the
 * constructor. From then on exactly one of tray_ and bar_ is set, and the other methods test tray_
 * to know which one to use. Both routes end in the clicked() signal, and both draw their icon with
 * ringIcon().
 */
#include "app/ui/frame/demo/DemoTrayAnchor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "app/ui/frame/popover/QtGeometry.h"

namespace kestovar::ui::demo {
namespace {

QIcon ringIcon(bool highlighted) {
    QIcon icon;
    for (int side : {16, 22, 32, 44}) {
        QPixmap pixmap(side, side);
        // A new pixmap has undefined contents, so it is cleared before anything is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 22-unit grid and scaled: at side 44 a unit is 2 pixels, so
        // the ring is 28 across.
        const double unit = side / 22.0;
        if (highlighted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 90));
            painter.drawRoundedRect(QRectF(0, 0, side, side), 4 * unit, 4 * unit);
        }
        // Blue reads on light and dark trays alike.
        painter.setPen(QPen(QColor(40, 120, 220), 2.2 * unit));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(4 * unit, 4 * unit, 14 * unit, 14 * unit));
        painter.drawLine(QPointF(11 * unit, 7 * unit), QPointF(11 * unit, 12 * unit));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

DemoTrayAnchor::DemoTrayAnchor(QObject* parent) : QObject(parent) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(ringIcon(false));
        tray_->setToolTip("Kestovar frame demo");
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The pointer is stored for every activation reason, since anchorRect() may need it,
            // but only Trigger counts as a click.
            lastClick_ = QCursor::pos();
            if (reason == QSystemTrayIcon::Trigger) emit clicked();
        });
        tray_->show();
        return;
    }
    // The bar has no parent widget, so bar_ is its sole owner; the button is its child and is
    // deleted with it.
    bar_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QHBoxLayout(bar_.get());
    layout->setContentsMargins(4, 2, 4, 2);
    // The stretch takes up the free width and pushes the button to the end of the bar.
    layout->addStretch();
    barButton_ = new QPushButton(ringIcon(false), "", bar_.get());
    barButton_->setFlat(true);
    barButton_->setFixedSize(28, 24);
    layout->addWidget(barButton_);
    connect(barButton_, &QPushButton::clicked, this, &DemoTrayAnchor::clicked);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    bar_->setGeometry(screen.x(), screen.y(), screen.width(), 28);
    bar_->show();
}

// Defined here because deleting through unique_ptr needs the complete QWidget type, which the
// header only declares.
DemoTrayAnchor::~DemoTrayAnchor() = default;

Rect DemoTrayAnchor::anchorRect() const {
    if (tray_) {
        const QRect geometry = tray_->geometry();
        if (geometry.isValid() && !geometry.isEmpty()) return toRect(geometry);
        // A tray that does not say where the icon is: the pointer that clicked it is close.
        return toRect(QRect(lastClick_.isNull() ? QCursor::pos() : lastClick_, QSize(1, 1)));
    }
    // The button's own position is relative to the bar, so its corner is mapped to screen
    // coordinates.
    return toRect(QRect(barButton_->mapToGlobal(QPoint(0, 0)), barButton_->size()));
}

void DemoTrayAnchor::setHighlighted(bool highlighted) {
    if (tray_)
        tray_->setIcon(ringIcon(highlighted));
    else
        barButton_->setIcon(ringIcon(highlighted));
}

}  // namespace kestovar::ui::demo
