#pragma once
// The round close button of a detached popover: its own small window on the
// popover's top-left corner, a dark disc with a bold cross, and a light disc
// behind the cross while the pointer is over it. It never takes the focus.
#include <QVariantAnimation>
#include <QWidget>

namespace kestovar::ui {

class PopoverCloseButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 20;

    explicit PopoverCloseButton(QWidget* popoverWindow = nullptr);
    bool hovering() const { return hovering_; }
    // The light disc's opacity: 1 while hovered, 0 otherwise, animated between.
    double discOpacity() const { return disc_; }
    // Whether a compositor blends it with the desktop; without one a mask makes it round.
    bool composited() const { return composited_; }

signals:
    void clicked();
    void mouseInsideChanged(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovering(bool hovering);
    void updateShape();

    bool composited_ = true;
    bool hovering_ = false;
    bool pressed_ = false;
    double disc_ = 0;
    QVariantAnimation hover_;
};

}  // namespace kestovar::ui
