#pragma once
// A usage view rendered inside the real popover window, as a compositor sees
// it: onto a fully transparent image, light or dark, at a device pixel ratio.
// What the view paints must stay on the popover's one rounded fill, so the four
// corner pixels outside the rounded path stay transparent while the middle is
// the popover's nearly opaque material.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <array>

#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/popover/PopoverWindow.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {

struct PopoverPixels {
    // Top left, top right, bottom left, bottom right.
    std::array<int, 4> cornerAlpha{};
    int middleAlpha = 0;
};

inline QPalette popoverTestPalette(bool dark) {
    QPalette palette;
    const QColor window = dark ? QColor(40, 40, 42) : QColor(236, 236, 236);
    const QColor text = dark ? QColor(235, 235, 235) : QColor(20, 20, 20);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, text);
    return palette;
}

// Renders `window` (showing its content) and reads the pixels; the window keeps its content.
inline PopoverPixels renderPopover(PopoverWindow& window, bool dark, qreal scale) {
    CompositorWatch::shared().setActive(true);
    window.setPalette(popoverTestPalette(dark));
    window.resize(320, 433);
    window.show();
    processAll();
    QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        window.render(&painter);
    }
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    PopoverPixels pixels;
    pixels.cornerAlpha = {qAlpha(image.pixel(0, 0)), qAlpha(image.pixel(right, 0)), qAlpha(image.pixel(0, bottom)),
                          qAlpha(image.pixel(right, bottom))};
    pixels.middleAlpha = qAlpha(image.pixel(image.width() / 2, image.height() / 2));
    return pixels;
}

}  // namespace kestovar::ui::test
