#include "app/ui/frame/popover/PopoverGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestovar::ui::geometry {
namespace {

bool contains(const Rect& r, double x, double y) { return x >= minX(r) && x < maxX(r) && y >= minY(r) && y < maxY(r); }

double overlapArea(const Rect& a, const Rect& b) {
    const double w = std::min(maxX(a), maxX(b)) - std::max(minX(a), minX(b));
    const double h = std::min(maxY(a), maxY(b)) - std::max(minY(a), minY(b));
    return w > 0 && h > 0 ? w * h : 0;
}

double distanceToRect(const Rect& r, double x, double y) {
    const double dx = std::max({minX(r) - x, 0.0, x - maxX(r)});
    const double dy = std::max({minY(r) - y, 0.0, y - maxY(r)});
    return std::hypot(dx, dy);
}

}  // namespace

std::optional<ScreenArea> screenFor(const Rect& anchor, const std::vector<ScreenArea>& screens) {
    if (screens.empty()) return std::nullopt;
    const double cx = midX(anchor), cy = midY(anchor);
    for (const auto& screen : screens)
        if (contains(screen.frame, cx, cy)) return screen;
    const ScreenArea* best = nullptr;
    double bestOverlap = 0;
    for (const auto& screen : screens) {
        const double overlap = overlapArea(screen.frame, anchor);
        if (overlap > bestOverlap) best = &screen, bestOverlap = overlap;
    }
    if (best) return *best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& screen : screens) {
        const double d = distanceToRect(screen.frame, cx, cy);
        if (d < bestDistance) best = &screen, bestDistance = d;
    }
    return *best;
}

PopoverEdge preferredEdge(const Rect& anchor, const std::vector<ScreenArea>& screens) {
    const auto screen = screenFor(anchor, screens);
    if (!screen) return PopoverEdge::below;
    return midY(anchor) > midY(screen->frame) ? PopoverEdge::above : PopoverEdge::below;
}

Rect keepOnScreen(Rect rect, const Rect& screenFrame, double padding) {
    const double right = maxX(rect) - maxX(screenFrame);
    if (right > 0) rect.x -= right + padding;
    const double left = minX(screenFrame) - minX(rect);
    if (left > 0) rect.x += left + padding;
    return rect;
}

Point popoverOrigin(const Rect& anchor, Size window, PopoverEdge edge, const std::vector<ScreenArea>& screens,
                    const PopoverConfiguration& config) {
    const double x = midX(anchor) - 0.5 * window.width;
    const double y = edge == PopoverEdge::below ? maxY(anchor) + config.popoverToStatusItemPadding
                                                : minY(anchor) - config.popoverToStatusItemPadding - window.height;
    Rect rect{x, y, window.width, window.height};
    // The anchor's own screen: a tray on a second screen keeps its popover there.
    if (const auto screen = screenFor(anchor, screens))
        rect = keepOnScreen(rect, screen->frame, config.popoverToScreenPadding);
    return {rect.x, rect.y};
}

Rect constrainFrame(Rect rect, const Rect& available, double minimumHeight) {
    constexpr double visible = 16;
    const Rect& v = available;
    if (v.height < rect.height) rect.height = v.height;  // the top stays
    if (maxX(rect) < minX(v) + visible) rect.x = minX(v) - rect.width + visible;
    if (maxX(v) - visible < minX(rect)) rect.x = maxX(v) - visible;
    if (minY(rect) > maxY(v) - visible) rect.y = maxY(v) - visible;
    if (minY(rect) < minY(v)) rect.y = minY(v);
    if (maxY(rect) > maxY(v)) {
        const double overlap = maxY(rect) - maxY(v);
        rect.height = std::max(rect.height - overlap, minimumHeight);
    }
    return rect;
}

double distanceFromAnchor(const Rect& frame, const Rect& anchor, PopoverEdge edge) {
    if (edge == PopoverEdge::below) return std::hypot(midX(frame) - midX(anchor), minY(frame) - maxY(anchor));
    return std::hypot(midX(frame) - midX(anchor), maxY(frame) - minY(anchor));
}

double distanceFromAttachedPlace(const Rect& frame, const Rect& anchor, PopoverEdge edge,
                                 const std::vector<ScreenArea>& screens, const PopoverConfiguration& config) {
    const Point place = popoverOrigin(anchor, sizeOf(frame), edge, screens, config);
    Rect shifted = anchor;
    shifted.x += place.x - (midX(anchor) - 0.5 * frame.width);
    return distanceFromAnchor(frame, shifted, edge);
}

PopoverMode modeWhileDragging(PopoverMode mode, double distance, const PopoverConfiguration& config) {
    if (mode == PopoverMode::attached && distance >= config.detachDistance) return PopoverMode::detached;
    if (mode == PopoverMode::detached && distance < config.attachDistance) return PopoverMode::attached;
    return mode;
}

DropOutcome dropAt(PopoverMode mode, double distance, const PopoverConfiguration& config) {
    if (mode == PopoverMode::detached)
        return distance < config.attachDistance ? DropOutcome{PopoverMode::attached, true}
                                                : DropOutcome{PopoverMode::detached, false};
    return distance < config.detachDistance ? DropOutcome{PopoverMode::attached, true}
                                            : DropOutcome{PopoverMode::detached, false};
}

std::optional<Rect> restorableFrame(const Rect& saved, Size minimum, Size maximum) {
    if (isZero(saved)) return std::nullopt;
    if (saved.width < minimum.width || saved.width > maximum.width) return std::nullopt;
    if (saved.height < minimum.height || saved.height > maximum.height) return std::nullopt;
    return saved;
}

Point closeButtonOrigin(const Rect& popoverFrame) { return {minX(popoverFrame) - 6, minY(popoverFrame) - 6}; }

PopoverBackgroundEffect effectiveBackgroundEffect(PopoverBackgroundEffect stored, bool popoverIsActive) {
    if (stored != PopoverBackgroundEffect::followsWindowActiveStateReversed) return stored;
    return popoverIsActive ? PopoverBackgroundEffect::inactive : PopoverBackgroundEffect::active;
}

}  // namespace kestovar::ui::geometry
