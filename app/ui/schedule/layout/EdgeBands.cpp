/*
 * Decides which edge of a block, if either, a point is close enough to grab, counting points
 * exactly on the frame as inside.
 */
#include "app/ui/schedule/layout/EdgeBands.h"

namespace kestovar::ui {

std::optional<ItemEdge> edgeBandAt(const QRectF& frame, const QPointF& point) {
    if (point.x() < frame.left() || point.x() > frame.right() || point.y() < frame.top() || point.y() > frame.bottom())
        return std::nullopt;
    const double fromTop = point.y() - frame.top();
    const double fromBottom = frame.bottom() - point.y();
    const bool inTop = fromTop <= resizeAreaHeight;
    const bool inBottom = fromBottom <= resizeAreaHeight;
    // In a block 8 high, a point 3 from the top lies in both bands and takes the top; a tie does
    // too.
    if (inTop && inBottom) return fromTop <= fromBottom ? ItemEdge::top : ItemEdge::bottom;
    if (inTop) return ItemEdge::top;
    if (inBottom) return ItemEdge::bottom;
    return std::nullopt;
}

}  // namespace kestovar::ui
