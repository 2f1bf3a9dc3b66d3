/*
 * Gathers hints about the panel behind the tray icon from three independent sources: a property on
 * the tray owner's window, the average of the pixels the icon leaves free, and the widget Qt makes
 * for an embedded icon. No state is kept between calls, and a missing source gives an empty
 * result.
 */
#include "app/ui/frame/desktop/TrayPanel.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "app/ui/frame/desktop/X11Connection.h"

namespace kestovar::ui {

std::optional<QColor> systemTrayForegroundColor() {
    xcb_connection_t* c = x11::connection();
    if (!c) return std::nullopt;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(x11::screenNumber());
    // On screen 0 the selection is _NET_SYSTEM_TRAY_S0; its owner is the window that carries the
    // colours.
    const std::uint32_t tray = x11::selectionOwner(x11::atom(name.c_str()));
    const std::uint32_t colors = x11::atom("_NET_SYSTEM_TRAY_COLORS");
    if (!tray || !colors) return std::nullopt;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::optional<QColor> foreground;
    // Twelve cardinals: foreground, error, warning and success colours, 16 bits a channel.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        // The length tested above is in bytes, so 12 means three cardinals, just the red, green
        // and blue read here.
        const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        foreground = QColor::fromRgba64(static_cast<quint16>(value[0]), static_cast<quint16>(value[1]),
                                        static_cast<quint16>(value[2]));
    }
    // The reply belongs to the caller and is freed on success and failure alike; freeing null does
    // nothing.
    std::free(reply);
    return foreground;
}

std::optional<QColor> panelColorBehind(const QImage& grab, const QImage& ownIcon) {
    if (grab.isNull() || grab.size() != ownIcon.size()) return std::nullopt;
    const QImage shown = grab.convertToFormat(QImage::Format_ARGB32);
    const QImage own = ownIcon.convertToFormat(QImage::Format_ARGB32);
    double red = 0, green = 0, blue = 0;
    int counted = 0, uncovered = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (qAlpha(own.pixel(x, y)) > 8) continue;
            // Counted before the opacity test, so that the check at the end can compare opaque
            // pixels with all free ones. With 100 free pixels, 50 opaque ones are enough, while 49
            // give no colour.
            ++uncovered;
            const QRgb pixel = shown.pixel(x, y);
            if (qAlpha(pixel) < 250) continue;
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++counted;
        }
    }
    // Most of what the icon leaves free must show the panel, or the guess is not worth it.
    if (counted < 8 || counted * 2 < uncovered) return std::nullopt;
    // At least 8 pixels were counted by now, so the divisions never meet a zero.
    return QColor(qRound(red / counted), qRound(green / counted), qRound(blue / counted));
}

QWidget* embeddedTrayIconWindow() {
    // Qt's X11 tray icon is a top-level widget of its own, named so.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys")) return widget;
    return nullptr;
}

}  // namespace kestovar::ui
