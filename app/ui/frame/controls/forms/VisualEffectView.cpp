/*
 * Paints a background whose effect is settled between its own setting and the requests of widgets
 * on it. Changes to ownEffect_ or requests_ end in apply(), which picks the effect, shows or hides
 * the view, sets the palette and schedules a repaint; paintEvent() just reads the outcome. Focus
 * changes anywhere in the application drive the emphasis separately.
 */
#include "app/ui/frame/controls/forms/VisualEffectView.h"

#include <QApplication>
#include <algorithm>
#include <QPainter>

namespace kestovar::ui {

VisualEffectView::VisualEffectView(std::optional<VisualEffect> effect, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    setEffect(effect);
}

// Requesters are often our own children, destroyed by QWidget's destructor after
// this one has run: their destroyed signals must no longer reach this view.
VisualEffectView::~VisualEffectView() {
    for (const auto& [requester, effect] : requests_)
        if (requester) disconnect(requester, &QObject::destroyed, this, nullptr);
}

void VisualEffectView::setEffect(std::optional<VisualEffect> effect) {
    ownEffect_ = effect;
    apply();
}

// Requests keep their order of arrival. If A and then B ask, A's effect shows; once A withdraws,
// B's does, and A asking again goes behind B.
void VisualEffectView::setPreferredEffect(QWidget* requester, std::optional<VisualEffect> effect) {
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [&](const auto& request) { return request.first == requester; });
    if (found != requests_.end() && effect) {
        found->second = *effect;  // a changed request keeps its place
    } else if (found != requests_.end()) {
        disconnect(requester, &QObject::destroyed, this, nullptr);
        requests_.erase(found);
    } else if (effect) {
        requests_.emplace_back(requester, *effect);
        // A widget's destroyed signal comes before its QPointers clear: drop it by address.
        connect(requester, &QObject::destroyed, this, [this](QObject* gone) {
            std::erase_if(requests_, [&](const auto& request) { return request.first.data() == gone; });
            apply();
        });
    }
    apply();
}

void VisualEffectView::apply() {
    std::optional<VisualEffect> effect = ownEffect_;
    for (const auto& [requester, requested] : requests_)
        if (requester) {
            effect = requested;
            break;
        }
    effect_ = effect;
    if (!effect) {
        hiddenForNoEffect_ = true;
        hide();
    } else {
        // Shows only a view that apply() itself hid, so one hidden by other code while it had an
        // effect stays hidden.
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
    // isAncestorOf() does not count the widget itself, hence the extra test. A null widget, as
    // when the application loses focus, ends the emphasis.
    const bool inside = now && (now == this || isAncestorOf(now));
    if (inside == emphasized_) return;
    emphasized_ = inside;
    update();
}

void VisualEffectView::paintEvent(QPaintEvent*) {
    if (!effect_) return;
    QPainter painter(this);
    QColor fill = visualEffectColor(visualEffectStyle(*effect_), palette());
    // Raises the colour's brightness by 4 percent, for example from 200 to 208.
    if (emphasized_) fill = fill.lighter(104);
    painter.fillRect(rect(), fill);
}

// The search starts at the parent, so a background can itself ask the one beneath it. The parents
// are walked at the time of the call: call this once the widget is in place, as without a
// background above it the request is dropped.
void preferVisualEffect(QWidget* requester, std::optional<VisualEffect> effect) {
    for (QWidget* up = requester ? requester->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto* background = qobject_cast<VisualEffectView*>(up)) {
            background->setPreferredEffect(requester, effect);
            return;
        }
}

}  // namespace kestovar::ui
