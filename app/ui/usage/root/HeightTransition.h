#pragma once
// Moves a widget's fixed height to a new value with the default animation,
// the way the root page grows and shrinks its profile row when the active
// profile's metering changes (a profile switched or a limit set or lifted),
// so the list below slides along rather than jumps. A widget going to no
// height hides at the end; one coming shows from the start.
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace kestovar::ui {

class HeightTransition final : public QObject {
    Q_OBJECT
public:
    explicit HeightTransition(QWidget* widget);

    // Takes the widget to `height`, animated from the height it shows now or at once.
    void setTarget(int height, bool animated);
    int target() const { return target_; }
    QVariantAnimation& animation() { return animation_; }

private:
    void showHeight(int height);

    QPointer<QWidget> widget_;
    int target_ = -1;
    QVariantAnimation animation_;
};

}  // namespace kestovar::ui
