#include "app/ui/frame/status/TrayStatusItem.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>

#include "app/ui/frame/status/StatusIconArt.h"

namespace kestovar::ui {

TrayStatusItem::TrayStatusItem(QObject* parent) : IStatusItem(parent) {
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit clicked();
    });
    setImage(StatusImage::menuIcon);
}

QRect TrayStatusItem::anchorGeometry() const {
    const QRect geometry = tray_.geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    // Some trays do not tell where the icon is: the pointer that clicked it is close.
    return QRect(QCursor::pos(), QSize(1, 1));
}

void TrayStatusItem::setImage(StatusImage image) {
    image_ = image;
    const QColor tint = templateColorForPalette();
    QIcon icon;
    for (int side : {16, 22, 32, 44}) icon.addPixmap(QPixmap::fromImage(renderStatusImage(image, side, tint)));
    tray_.setIcon(icon);
}

void TrayStatusItem::setToolTip(const std::string& text) { tray_.setToolTip(QString::fromStdString(text)); }

}  // namespace kestovar::ui
