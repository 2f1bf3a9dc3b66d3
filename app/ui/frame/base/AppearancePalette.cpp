/*
 * Computes text colours that stay legible on their ground, keeps widgets supplied with them, and
 * builds a light and a dark palette. Mixing and the contrast ratio are the two basic operations:
 * secondary text is a fixed mix of text and ground, while readableOn mixes step by step until the
 * ratio suffices. A follower object per widget applies the secondary colour and listens for
 * palette and parent changes to apply it again.
 */
#include "app/ui/frame/base/AppearancePalette.h"

#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <QApplication>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kestovar::ui {

// Linear in each channel, alpha included. Amounts outside 0 to 1 are clamped, so the result never
// leaves the range between the two colours.
QColor mixColors(const QColor& from, const QColor& to, double amount) {
    const double t = std::clamp(amount, 0.0, 1.0);
    auto channel = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())),
                            static_cast<float>(channel(from.alphaF(), to.alphaF())));
}

namespace {

// Undoes the sRGB transfer curve before weighting the channels, as luminance adds up only in
// linear light. The weights sum to 1, so black gives 0 and white 1. Alpha is ignored.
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
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor secondaryTextColor(const QPalette& palette, QPalette::ColorRole text, QPalette::ColorRole ground) {
    // Black text on a white ground gives 0.35 in each channel, about 89 of 255. Both roles are
    // read from the palette's current colour group, so a caller who wants another group must
    // select it first.
    QColor mixed = mixColors(palette.color(text), palette.color(ground), 0.35);
    mixed.setAlpha(255);
    return mixed;
}

QColor readableOn(const QColor& preferred, const QColor& ground, double minimum) {
    QColor opaque = preferred;
    opaque.setAlpha(255);
    if (contrastRatio(opaque, ground) >= minimum) return opaque;
    // Towards whichever end lies farther from the ground, in small steps: the colour keeps its hue as
    // long as it can.
    const QColor end = contrastRatio(Qt::white, ground) >= contrastRatio(Qt::black, ground) ? QColor(Qt::white)
                                                                                            : QColor(Qt::black);
    // Each step moves 5% of the way, and step 20 is the end colour itself. The return below the
    // loop is therefore reached only when even black or white misses the minimum. The better of
    // the two gives at least about 4.58 on any ground, so this cannot happen at the default 4.5
    // but can at, say, 7.
    for (int step = 1; step <= 20; ++step) {
        const QColor candidate = mixColors(opaque, end, step / 20.0);
        if (contrastRatio(candidate, ground) >= minimum) return candidate;
    }
    return end;
}

namespace {

// Recomputes a widget's own text roles from the palette its parent hands down: the widget's roles, once
// set, no longer follow the parent, so the parent's (or the application's) palette is read.
class SecondaryTextFollower final : public QObject {
public:
    enum class Kind { text, placeholder };
    // The widget is the QObject parent, so it owns the follower and deletes it. The first apply()
    // runs at once, without waiting for an event.
    SecondaryTextFollower(QWidget* widget, Kind kind) : QObject(widget), widget_(widget), kind_(kind) {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // setPalette() in apply() sends a PaletteChange straight back here; applying_ keeps that
        // from starting another pass. ParentChange counts because a new parent may hand down other
        // colours.
        if (watched == widget_ && !applying_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() {
        if (!widget_) return;
        // Mixing from the widget's own palette would fade the text further on each pass: black on
        // white would go from 89 to about 147 on the second.
        const QPalette inherited = widget_->parentWidget() ? widget_->parentWidget()->palette() : QApplication::palette(widget_);
        QPalette palette = widget_->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QPalette source = inherited;
            // secondaryTextColor() reads the current group, so the copy is switched to the group
            // being filled. Disabled text is thus mixed from the disabled colours.
            source.setCurrentColorGroup(group);
            if (kind_ == Kind::text) {
                const QColor secondary = secondaryTextColor(source);
                for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                    palette.setColor(group, role, secondary);
            } else if (widget_->inherits("QComboBox")) {
                // A pop-up button draws its placeholder on the button.
                palette.setColor(group, QPalette::PlaceholderText,
                                 secondaryTextColor(source, QPalette::ButtonText, QPalette::Button));
            } else {
                palette.setColor(group, QPalette::PlaceholderText,
                                 secondaryTextColor(source, QPalette::Text, QPalette::Base));
            }
        }
        // Nothing changed, so no palette is set and no needless PaletteChange goes out.
        if (palette == widget_->palette()) return;
        applying_ = true;
        widget_->setPalette(palette);
        applying_ = false;
    }

    QPointer<QWidget> widget_;
    Kind kind_;
    bool applying_ = false;
};

}  // namespace

// The follower needs no handle here, as it belongs to the widget. A null widget is ignored.
void useSecondaryText(QWidget* widget) {
    if (widget) new SecondaryTextFollower(widget, SecondaryTextFollower::Kind::text);
}

void useReadablePlaceholder(QWidget* widget) {
    if (widget) new SecondaryTextFollower(widget, SecondaryTextFollower::Kind::placeholder);
}

QPalette appearancePalette(Appearance appearance) {
    // The style is needed only to read its palette, which is returned by value, so it may be
    // destroyed on return. If Qt cannot create it, a default palette is the starting point.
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
    // setColor() without a group writes all groups. Roles not set below keep the value of the
    // starting palette.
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
    // Must come after the calls above, which would otherwise overwrite the disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(110, 116, 122));
    // The same colour as the window, so a disabled button lies flat on it.
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(49, 54, 59));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 76, 82));
    return palette;
}

}  // namespace kestovar::ui
