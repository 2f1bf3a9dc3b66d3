#include "app/ui/frame/controls/views/OrderableView.h"

#include <algorithm>

namespace kestovar::ui {

OrderableView::OrderableView(QWidget* parent) : QWidget(parent) {}

void OrderableView::stackByZOrder(std::vector<OrderableView*> views) {
    std::stable_sort(views.begin(), views.end(),
                     [](const OrderableView* a, const OrderableView* b) { return a->zOrder() < b->zOrder(); });
    // Raising from the lowest up leaves the highest on top.
    for (OrderableView* view : views) view->raise();
}

}  // namespace kestovar::ui
