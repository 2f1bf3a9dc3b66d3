#include "app/ui/frame/controls/forms/VisualEffectView.h"

#include <QApplication>
#include <QPainter>

namespace kestovar::ui {

VisualEffectView::VisualEffectView(std::optional<VisualEffect> effect, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    setEffect(effect);
}

void VisualEffectView::setEffect(std::optional<VisualEffect> effect) {
    effect_ = effect;
    if (!effect) {
        hiddenForNoEffect_ = true;
        hide();
    } else {
        if (hiddenForNoEffect_) show();
        hiddenForNoEffect_ = false;
        const auto style = visualEffectStyle(*effect);
        // An empty palette resolves nothing: the parent's shows through again.
        setPalette(style.appearance == EffectAppearance::inherited ? QPalette()
                                                                   : appearancePalette(style.appearance, QPalette()));
    }
    update();
}

void VisualEffectView::focusMoved(QWidget* now) {
    const bool inside = now && (now == this || isAncestorOf(now));
    if (inside == emphasized_) return;
    emphasized_ = inside;
    update();
}

void VisualEffectView::paintEvent(QPaintEvent*) {
    if (!effect_) return;
    QPainter painter(this);
    QColor fill = visualEffectColor(visualEffectStyle(*effect_), palette());
    if (emphasized_) fill = fill.lighter(104);
    painter.fillRect(rect(), fill);
}

}  // namespace kestovar::ui
