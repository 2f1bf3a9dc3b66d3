#include "app/ui/frame/controls/forms/ExpandedOutlineView.h"

namespace kestovar::ui {

ExpandedOutlineView::ExpandedOutlineView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
}

void ExpandedOutlineView::setModel(QAbstractItemModel* newModel) {
    if (model()) disconnect(model(), &QAbstractItemModel::layoutChanged, this, &QTreeView::expandAll);
    QTreeView::setModel(newModel);
    if (newModel) connect(newModel, &QAbstractItemModel::layoutChanged, this, &QTreeView::expandAll);
    expandAll();
}

void ExpandedOutlineView::reset() {
    QTreeView::reset();
    expandAll();
}

void ExpandedOutlineView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    // A new row under a closed row would stay hidden.
    for (QModelIndex up = parent; up.isValid(); up = up.parent()) expand(up);
    for (int row = start; row <= end; ++row) expandRecursively(model()->index(row, 0, parent));
}

void ExpandedOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

}  // namespace kestovar::ui
