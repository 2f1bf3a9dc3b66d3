#pragma once
// The place of the list row's check box: while the box comes in it slides from
// the row's leading edge and fades in, while it goes it fades; the slot's width
// follows, so the icon and the name make way smoothly. Unanimated (right after
// the row appears, or with reduced motion) it shows or hides at once.
#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace kestovar::ui {

class SlideInSlot final : public QWidget {
    Q_OBJECT
public:
    // `content` becomes the slot's child; `leading` and `below` pad it inside the slot.
    SlideInSlot(QWidget* content, int leading, int below, QWidget* parent);

    // Brings the content in or takes it out; `animated` plays the transition.
    void setShown(bool shown, bool animated);
    // Ends a running transition where it was going.
    void finish();
    // Where the slot is going (the content is visible until it has gone).
    bool shown() const { return shown_; }
    // 0 gone to 1 fully in, as drawn now.
    double progress() const { return progress_; }
    QVariantAnimation& animation() { return animation_; }
    // The content's opacity as drawn now.
    double contentOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showProgress(double progress);
    int fullWidth() const;

    QWidget* content_;
    int leading_;
    int below_;
    bool shown_ = true;
    double progress_ = 1.0;
    QVariantAnimation animation_;
    QGraphicsOpacityEffect* fade_ = nullptr;
};

}  // namespace kestovar::ui
