#pragma once
// The flat chevron buttons of the rows and pages: forward opens details, back pops a page.
// Forward points the way the text runs (left in a right-to-left language).
#include <QToolButton>
#include <QVariantAnimation>

namespace kestovar::ui {

enum class ChevronDirection { forward, back };

class ChevronButton final : public QToolButton {
    Q_OBJECT
public:
    ChevronButton(ChevronDirection direction, QWidget* parent);

    // A concealed chevron draws nothing but stays in its place and in the Tab
    // order: a list row shows it only under the pointer, yet the keyboard must
    // still reach it (taking the focus reveals it through its row).
    // Animated, it comes in growing from a quarter of its size on a lively spring while it fades in, and
    // goes by fading out.
    void setConcealed(bool concealed, bool animated = false);
    bool concealed() const { return concealed_; }
    // The look as drawn now (scale 1 and opacity 1 when settled in view, opacity 0 when concealed).
    double shownScale() const { return scale_; }
    double shownOpacity() const { return opacity_; }
    QVariantAnimation& animation() { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Return and Enter press it as Space does; the arrow key it points along (Right, Left right to
    // left) opens what a forward chevron points at.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showFrame(double value);

    ChevronDirection direction_;
    bool concealed_ = false;
    double scale_ = 1.0;
    double opacity_ = 1.0;
    QVariantAnimation animation_;
};

QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent);

}  // namespace kestovar::ui
