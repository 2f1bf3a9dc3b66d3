#pragma once
// A translucent background for the widgets laid on it; hidden without an
// effect. It is emphasized while keyboard focus is inside it. A widget on it
// may ask for another effect: the first such request that names one wins
// over the background's own, for as long as the requesting widget lives.
#include <QPointer>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/frame/controls/forms/VisualEffect.h"

namespace kestovar::ui {

class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectView(std::optional<VisualEffect> effect = VisualEffect{}, QWidget* parent = nullptr);
    ~VisualEffectView() override;

    // The background's own effect.
    void setEffect(std::optional<VisualEffect> effect);
    // The effect shown: the first request naming one, else the own effect.
    std::optional<VisualEffect> effect() const { return effect_; }
    // A request of a widget on this background (none withdraws it).
    void setPreferredEffect(QWidget* requester, std::optional<VisualEffect> effect);
    bool isEmphasized() const { return emphasized_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void focusMoved(QWidget* now);
    void apply();

    std::optional<VisualEffect> ownEffect_;
    std::vector<std::pair<QPointer<QWidget>, VisualEffect>> requests_;
    std::optional<VisualEffect> effect_;
    bool emphasized_ = false;
    bool hiddenForNoEffect_ = false;
};

// Asks the nearest background under the widget for an effect.
void preferVisualEffect(QWidget* requester, std::optional<VisualEffect> effect);

}  // namespace kestovar::ui
