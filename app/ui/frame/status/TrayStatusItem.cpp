#include "app/ui/frame/status/TrayStatusItem.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "app/ui/frame/desktop/TrayPanel.h"
#include "app/ui/frame/status/StatusIconArt.h"

namespace kestovar::ui {

TrayStatusItem::TrayStatusItem(QObject* parent) : IStatusItem(parent) {
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit clicked();
    });
    setImage(StatusImage::menuIcon);
    // The panel shows behind the icon once the tray has embedded and drawn it.
    sampleSoon_.setSingleShot(true);
    sampleSoon_.setInterval(700);
    connect(&sampleSoon_, &QTimer::timeout, this, [this] { samplePanel(); });
    qApp->installEventFilter(this);
}

void TrayStatusItem::show() {
    tray_.show();
    sampleSoon_.start();
}

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        // A new colour scheme: the panel may have changed with it.
        setImage(image_);
        sampleSoon_.start();
    }
    return IStatusItem::eventFilter(watched, event);
}

void TrayStatusItem::samplePanel() {
    QWidget* window = embeddedTrayIconWindow();
    if (!window || !window->isVisible() || !window->screen()) return;
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    QImage own(shown.size(), QImage::Format_ARGB32_Premultiplied);
    own.fill(Qt::transparent);
    {
        QPainter painter(&own);
        tray_.icon().paint(&painter, own.rect());
    }
    const std::optional<QColor> panel = panelColorBehind(shown, own);
    if (panel == panel_) return;
    panel_ = panel;
    setImage(image_);
}

QRect TrayStatusItem::anchorGeometry() const {
    const QRect geometry = tray_.geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    // Some trays do not tell where the icon is: the pointer that clicked it is close.
    return QRect(QCursor::pos(), QSize(1, 1));
}

void TrayStatusItem::setImage(StatusImage image) {
    image_ = image;
    const QColor tint = trayTemplateColor(systemTrayForegroundColor(), panel_, QGuiApplication::palette());
    QIcon icon;
    for (int side : {16, 22, 32, 44})
        icon.addPixmap(QPixmap::fromImage(renderStatusImage(image, side, tint)));
    // A host that themes icons (a D-Bus tray) may recolour a mask to fit its panel.
    icon.setIsMask(isTemplateImage(image));
    tray_.setIcon(icon);
}

void TrayStatusItem::setToolTip(const std::string& text) {
    tray_.setToolTip(QString::fromStdString(text));
}

}  // namespace kestovar::ui
