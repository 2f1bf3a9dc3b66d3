#pragma once
// Translucent backgrounds, without blur: an effect names a material, a
// blending (behind the window or within it) and an appearance (inherited,
// light or dark); the background paints the material's palette colour,
// partly transparent when it blends behind the window.
#include <QColor>
#include <QPalette>

namespace kestovar::ui {

enum class EffectMaterial { contentBackground, titlebar, windowBackground, headerView, underPageBackground };
enum class EffectBlending { behindWindow, withinWindow };
enum class EffectAppearance { inherited, light, dark };

struct VisualEffectMaterial {
    enum class Kind { defaultMaterial, titlebar, windowBackground, headerView, contentBackground, behindPageBackground };
    Kind kind = Kind::defaultMaterial;
    bool behindWindow = true;  // for the header, content and behind-page materials
    bool operator==(const VisualEffectMaterial&) const = default;
};

struct VisualEffect {
    enum class Kind { system, systemLight, systemDark, adaptive, light, dark };
    Kind kind = Kind::system;
    VisualEffectMaterial material;  // for adaptive, light and dark
    bool operator==(const VisualEffect&) const = default;
};

struct VisualEffectStyle {
    EffectMaterial material = EffectMaterial::contentBackground;
    EffectBlending blending = EffectBlending::behindWindow;
    EffectAppearance appearance = EffectAppearance::inherited;
    bool operator==(const VisualEffectStyle&) const = default;
};

VisualEffectStyle visualEffectStyle(const VisualEffect& effect);

// The palette an appearance asks for: the given one when inherited.
QPalette appearancePalette(EffectAppearance appearance, const QPalette& inherited);

// The fill of a style over a palette.
QColor visualEffectColor(const VisualEffectStyle& style, const QPalette& palette);

}  // namespace kestovar::ui
