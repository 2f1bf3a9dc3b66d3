/*
 * Resolves the description of an effect into the colour a background paints. visualEffectStyle()
 * reduces a VisualEffect to a material, a blending and an appearance. visualEffectColor() then
 * takes the material's role from the palette that appearancePalette() selects, and sets the
 * opacity from the blending. The functions keep no state between calls.
 */
#include "app/ui/frame/controls/forms/VisualEffect.h"

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {
namespace {

// The part of a style that the material decides; visualEffectStyle() adds the appearance.
struct MaterialStyle {
    EffectMaterial material;
    EffectBlending blending;
};

EffectBlending blendingFor(bool behindWindow) {
    return behindWindow ? EffectBlending::behindWindow : EffectBlending::withinWindow;
}

MaterialStyle materialStyle(const VisualEffectMaterial& m) {
    using Kind = VisualEffectMaterial::Kind;
    switch (m.kind) {
        case Kind::defaultMaterial: return {EffectMaterial::contentBackground, EffectBlending::behindWindow};
        // Blending is fixed for this kind: a titlebar with behindWindow set still blends within
        // the window.
        case Kind::titlebar: return {EffectMaterial::titlebar, EffectBlending::withinWindow};
        case Kind::windowBackground: return {EffectMaterial::windowBackground, EffectBlending::behindWindow};
        case Kind::headerView: return {EffectMaterial::headerView, blendingFor(m.behindWindow)};
        case Kind::contentBackground: return {EffectMaterial::contentBackground, blendingFor(m.behindWindow)};
        case Kind::behindPageBackground: return {EffectMaterial::underPageBackground, blendingFor(m.behindWindow)};
    }
    // Reached only by a value outside the enumerators, which gets the default material's style.
    return {EffectMaterial::contentBackground, EffectBlending::behindWindow};
}

}  // namespace

VisualEffectStyle visualEffectStyle(const VisualEffect& effect) {
    using Kind = VisualEffect::Kind;
    // Shared by the three system kinds, which ignore effect.material and differ in appearance
    // alone.
    const VisualEffectStyle systemStyle{EffectMaterial::contentBackground, EffectBlending::behindWindow,
                                        EffectAppearance::inherited};
    const auto fromMaterial = [&](EffectAppearance appearance) {
        const auto m = materialStyle(effect.material);
        return VisualEffectStyle{m.material, m.blending, appearance};
    };
    switch (effect.kind) {
        case Kind::system: return systemStyle;
        case Kind::systemLight: return {systemStyle.material, systemStyle.blending, EffectAppearance::light};
        case Kind::systemDark: return {systemStyle.material, systemStyle.blending, EffectAppearance::dark};
        case Kind::adaptive: return fromMaterial(EffectAppearance::inherited);
        case Kind::light: return fromMaterial(EffectAppearance::light);
        case Kind::dark: return fromMaterial(EffectAppearance::dark);
    }
    return systemStyle;
}

QPalette appearancePalette(EffectAppearance appearance, const QPalette& inherited) {
    // Light and dark drop the inherited palette altogether. The call below passes a single
    // argument, so it picks another overload and does not recurse.
    if (appearance == EffectAppearance::inherited) return inherited;
    return appearancePalette(appearance == EffectAppearance::dark ? Appearance::dark : Appearance::light);
}

// For example, an adaptive windowBackground effect with behindWindow set gives the inherited
// palette's Window colour at 0.85 opacity; within the window it would be 0.95.
QColor visualEffectColor(const VisualEffectStyle& style, const QPalette& inherited) {
    const QPalette palette = appearancePalette(style.appearance, inherited);
    QColor color;
    switch (style.material) {
        case EffectMaterial::contentBackground: color = palette.color(QPalette::Base); break;
        case EffectMaterial::titlebar: color = palette.color(QPalette::Button); break;
        case EffectMaterial::windowBackground: color = palette.color(QPalette::Window); break;
        case EffectMaterial::headerView: color = palette.color(QPalette::AlternateBase); break;
        case EffectMaterial::underPageBackground: color = palette.color(QPalette::Mid); break;
    }
    // No blur behind us: keep most of the colour so text stays readable.
    color.setAlphaF(style.blending == EffectBlending::behindWindow ? 0.85f : 0.95f);
    // The alpha set above replaces any the palette colour had, rather than scaling it.
    return color;
}

}  // namespace kestovar::ui
