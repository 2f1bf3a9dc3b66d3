#include "app/ui/frame/status/StatusIconArt.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

static void initStatusIconResources() { Q_INIT_RESOURCE(status_icons); }

namespace kestovar::ui {

QImage renderStatusImage(StatusImage image, int pixels, const QColor& templateColor) {
    initStatusIconResources();
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const QString path = QStringLiteral(":/images/%1.svg").arg(QString::fromUtf8(statusImageName(image).data(),
                                                                                  statusImageName(image).size()));
    QSvgRenderer renderer(path);
    QPainter painter(&out);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    if (isTemplateImage(image)) {
        // Keep the artwork's alpha, take the colour from the panel.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(out.rect(), templateColor);
    }
    return out;
}

QColor templateColorForPalette() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace kestovar::ui
