/*
 * Renders the status icon from SVG resources and picks the tint for its template images. The tint
 * is chosen separately and passed in, so rendering knows nothing of the panel.
 */
#include "app/ui/frame/status/StatusIconArt.h"

#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

// Stays outside the namespace, as Q_INIT_RESOURCE requires; the call registers resources that a
// static library would otherwise leave out.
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

QColor templateColorOn(const QColor& backdrop) {
    // Whichever of black and white stands out more on the backdrop.
    const double luminance =
        0.2126 * backdrop.redF() + 0.7152 * backdrop.greenF() + 0.0722 * backdrop.blueF();
    // Green weighs most: pure green gives 0.7152 and takes black, pure red gives 0.2126 and takes
    // white.
    return luminance < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

QColor trayTemplateColor(const std::optional<QColor>& hostForeground, const std::optional<QColor>& panel,
                         const QPalette& palette) {
    // The host's colour is already a foreground and is used as it is; the other two are backdrops
    // and need a contrasting colour. An invalid colour counts as absent.
    if (hostForeground && hostForeground->isValid()) return *hostForeground;
    if (panel && panel->isValid()) return templateColorOn(*panel);
    return templateColorOn(palette.color(QPalette::Window));
}

}  // namespace kestovar::ui
