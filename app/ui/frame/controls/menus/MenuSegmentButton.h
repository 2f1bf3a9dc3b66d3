#pragma once
// A segment of a segmented bar that may carry a menu: with a menu, a press
// opens it at once instead of clicking, and a small arrow in the lower right
// corner shows that it has one; without a menu it clicks as usual.
#include <QPolygonF>
#include <QRectF>
#include <QToolButton>

namespace kestovar::ui {

// The arrow of a segment with a menu: 6 wide and 4 high, 2 from the right
// edge, its tip 2 above the bottom edge.
QPolygonF menuArrowTriangle(const QRectF& segment);

class MenuSegmentButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuSegmentButton(QWidget* parent = nullptr);

    // Gives the segment a menu (none: a plain segment again). The segment does
    // not own the menu.
    void setSegmentMenu(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestovar::ui
