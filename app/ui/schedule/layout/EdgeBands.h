#pragma once
// The bands along a period's top and bottom edges where a press starts a
// resize of that edge rather than a move.
#include <QPointF>
#include <QRectF>
#include <optional>

namespace kestovar::ui {

enum class ItemEdge { top = 0, bottom = 1 };

inline constexpr double resizeAreaHeight = 6.0;

// The edge band of `frame` that holds `point`; none outside them or outside the
// frame. In a block shorter than both bands, the nearer edge wins.
std::optional<ItemEdge> edgeBandAt(const QRectF& frame, const QPointF& point);

}  // namespace kestovar::ui
