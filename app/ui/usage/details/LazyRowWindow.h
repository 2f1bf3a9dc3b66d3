#pragma once
// Which rows of a long list of equal rows a scrolled view needs: those that
// lie in the visible stretch or within a margin around it. Plain arithmetic
// over lengths, so it is tested without a widget.
#include <algorithm>

namespace kestovar::ui {

struct RowWindow {
    int first = 0;  // the first row needed
    int end = 0;    // one past the last row needed
    friend bool operator==(const RowWindow&, const RowWindow&) = default;
};

// `visibleTop` and `visibleHeight` are the shown stretch in the list's own coordinates
// (the top may be negative or past the end while the list is scrolled away);
// `margin` is how far beyond it rows are made ahead of the scroll.
inline RowWindow lazyRowWindow(int visibleTop, int visibleHeight, int rowHeight, int count, int margin) {
    if (count <= 0 || rowHeight <= 0 || visibleHeight <= 0) return {};
    const int top = visibleTop - std::max(margin, 0);
    const int bottom = visibleTop + visibleHeight + std::max(margin, 0);
    const int first = std::clamp(top / rowHeight - (top < 0 && top % rowHeight ? 1 : 0), 0, count);
    const int end = std::clamp((bottom + rowHeight - 1) / rowHeight, 0, count);
    return {first, std::max(first, end)};
}

}  // namespace kestovar::ui
