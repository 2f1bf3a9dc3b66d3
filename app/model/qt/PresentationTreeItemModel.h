#pragma once
// The presentation tree as a Qt item model for the views: each row is a listed
// bundle, in the order and with the filter its parent's last full refresh gave
// (sortedChildBundles), so the views show what the UI synchronisation refreshed.
// The adapter keeps its own copy of the rows and takes a new one after every
// batch the UI synchronisation delivers (or when rebuild() is called): rows
// that left are removed, rows that changed places are moved (a layout change
// that carries the persistent indexes, so selection, current row and scroll
// stay), new rows are inserted, and the values of the rest change in place.
// A row is the same row while its bundle's unique key stays, also when a full
// refresh replaced the bundle object. Used on the model queue's thread (the
// main thread in the application).
#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/reactive/Reactive.h"

namespace kestovar {

class PresentationAppTreeModel;
class PresentationBundle;

class PresentationTreeItemModel : public QAbstractItemModel {
public:
    enum Column { name = 0, totalBytes, inputRate, outputRate, columnCount_ };
    enum Role { uniqueKeyRole = Qt::UserRole + 1, enabledRole };

    explicit PresentationTreeItemModel(std::shared_ptr<PresentationAppTreeModel> model, QObject* parent = nullptr);
    ~PresentationTreeItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The check box is the user's toggle of the application's allowed state.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Takes the rows again from the tree's sorted lists.
    void rebuild();
    // The row of a bundle, or an invalid index when it is not listed.
    QModelIndex indexOf(const std::string& uniqueKey) const;

private:
    struct Node {
        std::shared_ptr<PresentationBundle> bundle;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
    };
    std::unique_ptr<Node> snapshot() const;
    void fill(Node& node, int depth) const;
    // Brings `node`'s rows to `fresh`'s, with the signals for each step.
    void update(Node& node, Node& fresh);
    void removeLeft(Node& node, const std::unordered_map<std::string, Node*>& wanted);
    void reorder(Node& node, const std::unordered_map<std::string, int>& position);
    void insertNew(Node& node, Node& fresh);
    QModelIndex indexOfNode(const Node& node) const;
    static void renumber(Node& node);
    void reindex();
    Node* nodeOf(const QModelIndex& index) const;

    std::shared_ptr<PresentationAppTreeModel> model_;
    std::unique_ptr<Node> root_;
    std::unordered_map<std::string, Node*> byKey_;
    std::optional<Cancellable> batches_;
};

}  // namespace kestovar
