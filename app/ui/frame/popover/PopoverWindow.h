#pragma once
// The popover's window: frameless, translucent, a rounded rectangle of radius
// 16 holding the owner's content; without a compositor, an opaque one cut to
// that shape by a mask, which follows the compositor as it starts or stops. Dragging its background moves it;
// it reports the drag, its moves and sizes, losing the focus (a click elsewhere), the pointer and Escape, and
// the window controller decides what they mean.
#include <QPointer>
#include <QWidget>

#include "app/ui/frame/popover/PopoverGeometry.h"

class QVBoxLayout;
class QWindow;

namespace kestovar::ui {

class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    // Content 320 points wide and at least 433 tall.
    static constexpr int minimumWidth = 320;
    static constexpr int minimumHeight = 433;

    explicit PopoverWindow(PopoverConfiguration configuration = {});

    // Any widget, owned by the window from then on; setting the one already shown does nothing.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return content_; }

    void setStaysOnTop(bool onTop);
    bool staysOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
    void setBackgroundEffect(PopoverBackgroundEffect effect);
    PopoverBackgroundEffect backgroundEffect() const { return effect_; }
    double cornerRadius() const { return configuration_.cornerRadius; }
    // Whether a compositor blends it with the desktop; without one it is shaped by a mask.
    bool composited() const { return composited_; }

signals:
    void dragStarted();
    void dragged();
    void dragEnded();
    void moved();
    void resized();
    void screenChanged();
    void activeChanged(bool active);
    void mouseInsideChanged(bool inside);
    void escapePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateShape();
    void clipContent();

    const PopoverConfiguration configuration_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    PopoverBackgroundEffect effect_ = PopoverBackgroundEffect::active;
    bool composited_ = true;
    bool dragging_ = false;
    QPoint dragOffset_;
    QPointer<QWindow> watchedWindow_;  // its screen changes are reported
};

}  // namespace kestovar::ui
