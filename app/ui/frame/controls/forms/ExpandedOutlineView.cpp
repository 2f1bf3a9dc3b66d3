/*
 * Shows a tree whose rows are kept open and whose selection is a plain blue bar across the full
 * width. Since QTreeView starts rows closed, they are opened again after each model change that
 * can close or add some: a new model, a reset, a new layout or inserted rows. Painting swaps in a
 * palette whose selected text is legible on the blue.
 */
#include "app/ui/frame/controls/forms/ExpandedOutlineView.h"

#include <QItemSelectionModel>
#include <QPainter>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

ExpandedOutlineView::ExpandedOutlineView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    // Stops the user from opening or closing rows; the expand calls in this class still work.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
}

void ExpandedOutlineView::setModel(QAbstractItemModel* newModel) {
    // The old model may live on elsewhere, and its layout changes must no longer reach this view.
    if (model()) disconnect(model(), &QAbstractItemModel::layoutChanged, this, &QTreeView::expandAll);
    QTreeView::setModel(newModel);
    if (newModel) connect(newModel, &QAbstractItemModel::layoutChanged, this, &QTreeView::expandAll);
    expandAll();
}

void ExpandedOutlineView::reset() {
    // The base reset forgets which rows were open, so expanding has to follow it.
    QTreeView::reset();
    expandAll();
}

void ExpandedOutlineView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    // A new row under a closed row would stay hidden.
    for (QModelIndex up = parent; up.isValid(); up = up.parent()) expand(up);
    // The range includes end, and inserted rows may bring children of their own, which are opened
    // as well.
    for (int row = start; row <= end; ++row) expandRecursively(model()->index(row, 0, parent));
}

QColor ExpandedOutlineView::selectionFill() { return QColor(0, 0, 255); }

QPalette ExpandedOutlineView::selectionPalette(const QPalette& palette) {
    QPalette selection = palette;
    const QColor fill = selectionFill();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        selection.setColor(group, QPalette::Highlight, fill);
        // On this blue, white has a contrast of about 8.6 and black about 2.4. Black selected text
        // is therefore lightened, and passes 4.5 at step 15 of 20, a 75% grey.
        selection.setColor(group, QPalette::HighlightedText,
                           readableOn(palette.color(group, QPalette::HighlightedText), fill));
    }
    return selection;
}

void ExpandedOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem row = option;
    row.palette = selectionPalette(option.palette);
    // The whole row, the indentation of a nested row too, and plain: a style may round or shade its own
    // selection, which then lies on the same blue.
    if (selectionModel() && selectionModel()->isSelected(index))
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), selectionFill());
    QTreeView::drawRow(painter, row, index);
}

// Left empty so that no branch lines or arrows are painted over the row's fill.
void ExpandedOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

}  // namespace kestovar::ui
