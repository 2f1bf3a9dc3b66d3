#pragma once
// The editor's outline over a profile's application states: the shown
// top-level rows (filtered, sorted by name) with all their rows below. The
// check box of a row allows or blocks it, at any depth; the model asks its
// owner to write the change and shows it only once written. Dropped
// application files go to the owner as paths.
#include <QAbstractItemModel>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/preferences/editor/ApplicationStateTree.h"

namespace kestovar::ui {

class ApplicationStateItemModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn = 0, accessColumn = 1, pathColumn = 2, columnCount_ = 3 };
    // Writes the change; false when it could not (the row keeps its state).
    using ToggleHandler = std::function<bool(const std::string& id, bool enabled)>;
    // Adds the applications at these paths; false refuses the drop.
    using DropHandler = std::function<bool(const QStringList& paths)>;

    explicit ApplicationStateItemModel(QObject* parent = nullptr);

    void setToggleHandler(ToggleHandler handler) { toggle_ = std::move(handler); }
    void setDropHandler(DropHandler handler) { drop_ = std::move(handler); }

    // Rebuilds the rows from the states (a reset of the model). A row made for an
    // application without a state, above one with a state, is named from `known`.
    void setStates(const ApplicationStates& states, const ApplicationStates& known = {});
    // The search as typed in the filter field: rows that stop matching are
    // removed and rows that start matching inserted; the others stay.
    void setSearch(const QString& typed);
    const QString& searchText() const { return search_; }

    const ApplicationStateRow* rowAt(const QModelIndex& index) const;
    QModelIndex indexOf(const std::string& id, int column = nameColumn) const;
    // The top-level rows shown, in order.
    const std::vector<ApplicationStateRow*>& shownRows() const { return shown_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Moves the rows into the new order; no reset.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    void rebuildShown();
    // The top-level rows the search lets through, in the sort order.
    std::vector<ApplicationStateRow*> wantedRows() const;
    int positionOf(const ApplicationStateRow* row) const;

    ApplicationStateTree tree_;
    std::vector<ApplicationStateRow*> shown_;
    QString search_;
    int sortColumn_ = nameColumn;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    ToggleHandler toggle_;
    DropHandler drop_;
};

}  // namespace kestovar::ui
