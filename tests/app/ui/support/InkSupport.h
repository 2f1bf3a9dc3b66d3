#pragma once
// What a widget draws, cut to its ink, for comparing text as a reader sees it: the same words laid out right
// to left must draw the same glyphs in the same order as left to right, wherever they stand.
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace kestovar::ui::test {

// The smallest rectangle holding every pixel unlike the image's top-left one (its ground); empty without ink.
inline QRect inkBounds(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb ground = argb.pixel(0, 0);
    QRect bounds;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != ground) bounds |= QRect(x, y, 1, 1);
    }
    return bounds;
}

inline QImage drawn(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The widget's drawing cut to its ink.
inline QImage ink(QWidget& widget) {
    const QImage image = drawn(widget);
    return image.copy(inkBounds(image));
}

// The share of pixels of two cuts whose colours differ by more than a quarter in any channel; cuts that differ
// in size by more than 2 pixels either way differ wholly.
inline double inkDifference(const QImage& a, const QImage& b) {
    if (a.isNull() || b.isNull()) return 1.0;
    if (std::abs(a.width() - b.width()) > 2 || std::abs(a.height() - b.height()) > 2) return 1.0;
    const int width = std::min(a.width(), b.width()), height = std::min(a.height(), b.height());
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++differing;
        }
    return static_cast<double>(differing) / (std::max(a.width(), b.width()) * std::max(a.height(), b.height()));
}

}  // namespace kestovar::ui::test
