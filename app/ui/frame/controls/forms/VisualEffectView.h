#pragma once
// A translucent background for the widgets laid on it; hidden without an
// effect. It is emphasized while keyboard focus is inside it.
#include <QWidget>
#include <optional>

#include "app/ui/frame/controls/forms/VisualEffect.h"

namespace kestovar::ui {

class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectView(std::optional<VisualEffect> effect = VisualEffect{}, QWidget* parent = nullptr);

    void setEffect(std::optional<VisualEffect> effect);
    std::optional<VisualEffect> effect() const { return effect_; }
    bool isEmphasized() const { return emphasized_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void focusMoved(QWidget* now);

    std::optional<VisualEffect> effect_;
    bool emphasized_ = false;
    bool hiddenForNoEffect_ = false;
};

}  // namespace kestovar::ui
