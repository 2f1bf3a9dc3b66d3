#pragma once
// An outline whose rows are always open: no expanders at any level, and every
// row expanded after each model reset, layout change or insertion, so no group
// can stay closed when nothing offers a way to open it.
#include <QTreeView>

namespace kestovar::ui {

class ExpandedOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ExpandedOutlineView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void reset() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

}  // namespace kestovar::ui
