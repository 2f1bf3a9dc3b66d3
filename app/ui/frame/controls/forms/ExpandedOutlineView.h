#pragma once
// An outline whose rows are always open: no expanders at any level, and every
// row expanded after each model reset, layout change or insertion, so no group
// can stay closed when nothing offers a way to open it.
//
// A selected row is filled from edge to edge with plain blue, the same in
// every colour scheme, and its text takes a colour that reads on that blue;
// rows drawn by a delegate of their own get both through the row's palette
// (Highlight and HighlightedText).
#include <QTreeView>

namespace kestovar::ui {

class ExpandedOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ExpandedOutlineView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void reset() override;

    // The fill of a selected row.
    static QColor selectionFill();
    // `palette` with the selection roles of every colour group set to the fill and to a text colour readable
    // on it (the scheme's own highlighted-text colour where it reads, else the nearest that does).
    static QPalette selectionPalette(const QPalette& palette);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

}  // namespace kestovar::ui
