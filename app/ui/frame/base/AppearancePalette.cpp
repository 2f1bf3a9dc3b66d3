#include "app/ui/frame/base/AppearancePalette.h"

#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kestovar::ui {

QColor mixColors(const QColor& from, const QColor& to, double amount) {
    const double t = std::clamp(amount, 0.0, 1.0);
    auto channel = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())),
                            static_cast<float>(channel(from.alphaF(), to.alphaF())));
}

namespace {

double relativeLuminance(const QColor& color) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette appearancePalette(Appearance appearance) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion ? fusion->standardPalette() : QPalette();
    if (appearance == Appearance::light) return palette;
    // The roles of a common dark desktop scheme: a window a little lighter than
    // its views, buttons lighter still, near-white text, a light blue accent.
    const QColor window(49, 54, 59);
    const QColor view(35, 38, 41);
    const QColor button(59, 64, 69);
    const QColor text(239, 240, 241);
    // Deep enough that the light text on a selection stays readable.
    const QColor accent(34, 118, 181);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, view);
    palette.setColor(QPalette::AlternateBase, QColor(42, 46, 50));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(84, 90, 96));
    palette.setColor(QPalette::Midlight, QColor(70, 76, 82));
    palette.setColor(QPalette::Mid, QColor(38, 42, 46));
    palette.setColor(QPalette::Dark, QColor(25, 28, 30));
    palette.setColor(QPalette::Shadow, QColor(12, 13, 14));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Link, QColor(41, 128, 185).lighter(150));
    palette.setColor(QPalette::LinkVisited, QColor(127, 140, 141).lighter(140));
    palette.setColor(QPalette::ToolTipBase, view);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(161, 169, 177));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(110, 116, 122));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(49, 54, 59));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 76, 82));
    return palette;
}

}  // namespace kestovar::ui
