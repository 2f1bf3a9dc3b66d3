#pragma once
// Contrast as a reader meets it: the palettes a view must read in (light, and
// dark as a dark desktop scheme hands it to Qt 6.4, with PlaceholderText left
// near-black), and the contrast of what a widget really drew, measured on its
// pixels in its window.
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui::test {

struct ContrastAppearance {
    std::string name;
    QPalette palette;
};

// The light palette, and the dark one whose placeholder role is near-black as some dark schemes leave it:
// text that still takes that role vanishes in it.
inline std::vector<ContrastAppearance> contrastAppearances() {
    QPalette dark = appearancePalette(Appearance::dark);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        dark.setColor(group, QPalette::PlaceholderText, QColor(20, 20, 20));
    return {{"light", appearancePalette(Appearance::light)}, {"dark", dark}};
}

// The contrast of the text `widget` shows, as drawn in its window: the widget's most frequent colour is its
// ground, the pixel that stands out most from it is the text. `area` narrows the measure to a part of the
// widget (its own coordinates); empty: all of it.
inline double drawnContrast(QWidget& widget, QRect area = {}) {
    QWidget* window = widget.window();
    QRect local = area.isEmpty() ? widget.rect() : area.intersected(widget.rect());
    const QRect inWindow(widget.mapTo(window, local.topLeft()), local.size());
    const QImage image = window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return 1.0;
    QRgb ground = counts.begin()->first;
    for (const auto& [colour, count] : counts)
        if (count > counts[ground]) ground = colour;
    double best = 1.0;
    for (const auto& [colour, count] : counts) best = std::max(best, contrastRatio(QColor(colour), QColor(ground)));
    return best;
}

}  // namespace kestovar::ui::test
