/*
 * Shows the bundle tree to Qt views from a private copy of its structure, so rows change only
 * inside the signals Qt expects. Every delivered batch takes a fresh copy and merges it into the
 * current one level by level: rows that left go first, the rest is reordered, and new rows are
 * inserted last. Model indexes carry raw Node pointers, so nodes that stay are kept and only their
 * bundle pointer is exchanged. The key lookup is rebuilt after each merge.
 */
#include "app/model/qt/PresentationTreeItemModel.h"

#include <algorithm>
#include <unordered_set>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationBundle.h"

namespace kestovar {

namespace {
// Deeper chains than this are not shown (the tree has a few levels).
constexpr int maxDepth = 16;
}

PresentationTreeItemModel::PresentationTreeItemModel(std::shared_ptr<PresentationAppTreeModel> model, QObject* parent)
    : QAbstractItemModel(parent), model_(std::move(model)) {
    root_ = snapshot();
    reindex();
    // A delivered batch may have re-sorted the lists: the rows follow, on this
    // object's thread (queued when the model queue runs on another one).
    batches_.emplace(model_->uiBatchDelivered.sink([this](bool) {
        // On the same thread this runs at once, otherwise it is queued. With this object as
        // context, Qt drops a queued call once the object is destroyed.
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::AutoConnection);
    }));
}

// The subscription ends before the members are destroyed, so no later batch reaches a model that
// is being torn down.
PresentationTreeItemModel::~PresentationTreeItemModel() { batches_.reset(); }

// One row per application: a key listed twice under one parent (two objects
// for one application) is shown once.
void PresentationTreeItemModel::fill(Node& node, int depth) const {
    // The root's children are filled at depth 0, so at most 16 levels of rows appear. The limit
    // also ends the recursion should bundles ever contain each other.
    if (depth >= maxDepth) return;
    int row = 0;
    std::unordered_set<std::string> listed;
    for (const auto& child : node.bundle->sortedChildBundles()) {
        // A skipped duplicate does not advance the row counter, so rows stay consecutive and match
        // positions in children.
        if (!listed.insert(child->uniqueKey()).second) continue;
        auto entry = std::make_unique<Node>();
        entry->bundle = child;
        entry->parent = &node;
        entry->row = row++;
        fill(*entry, depth + 1);
        node.children.push_back(std::move(entry));
    }
}

std::unique_ptr<PresentationTreeItemModel::Node> PresentationTreeItemModel::snapshot() const {
    auto top = std::make_unique<Node>();
    top->bundle = model_->rootBundle();
    fill(*top, 0);
    return top;
}

void PresentationTreeItemModel::reindex() {
    byKey_.clear();
    std::vector<Node*> pending{root_.get()};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children) {
            // Keys are unique only under one parent. If the same key appears under two, the node
            // visited last is the one indexOf finds.
            byKey_[child->bundle->uniqueKey()] = child.get();
            pending.push_back(child.get());
        }
    }
}

void PresentationTreeItemModel::renumber(Node& node) {
    int row = 0;
    for (auto& child : node.children) child->row = row++;
}

QModelIndex PresentationTreeItemModel::indexOfNode(const Node& node) const {
    // The root has no row of its own; Qt stands for it with an invalid index, which nodeOf maps
    // back to the root.
    if (&node == root_.get()) return {};
    return createIndex(node.row, 0, const_cast<Node*>(&node));
}

void PresentationTreeItemModel::rebuild() {
    auto fresh = snapshot();
    // The merge moves new nodes out of the fresh copy; what remains there is freed on return.
    // Removed nodes still have pointers in byKey_ at this point, so reindex has to follow.
    update(*root_, *fresh);
    reindex();
}

void PresentationTreeItemModel::update(Node& node, Node& fresh) {
    std::unordered_map<std::string, Node*> wanted;
    std::unordered_map<std::string, int> position;
    for (const auto& child : fresh.children) {
        wanted.emplace(child->bundle->uniqueKey(), child.get());
        position.emplace(child->bundle->uniqueKey(), child->row);
    }
    // The order matters: reordering looks up each remaining key in position, which would throw for
    // a row that left, and inserting at final row numbers works only once the rest is sorted.
    removeLeft(node, wanted);
    reorder(node, position);
    insertNew(node, fresh);
    for (auto& child : node.children) {
        Node* counterpart = wanted.at(child->bundle->uniqueKey());
        // insertNew moves the owning pointers but not the nodes, so the addresses in wanted stay
        // valid and an inserted node is its own counterpart.
        if (counterpart == child.get()) continue;  // inserted just now, whole
        // A full refresh brings new objects for the same applications.
        child->bundle = counterpart->bundle;
        update(*child, *counterpart);
    }
    // Without children the last row would be -1. Otherwise all cells of this level are reported,
    // since displayed values may have changed even where the structure did not.
    if (node.children.empty()) return;
    const QModelIndex parent = indexOfNode(node);
    emit dataChanged(index(0, 0, parent), index(static_cast<int>(node.children.size()) - 1, columnCount_ - 1, parent));
}

// From the last row up, one signal per run of neighbouring rows.
void PresentationTreeItemModel::removeLeft(Node& node, const std::unordered_map<std::string, Node*>& wanted) {
    const QModelIndex parent = indexOfNode(node);
    const auto leaves = [&](int row) { return !wanted.count(node.children[static_cast<size_t>(row)]->bundle->uniqueKey()); };
    // Going upwards keeps the numbers of the rows still to be checked valid. With A, B, C, D and
    // both B and C leaving, last is 2 and first becomes 1, one removal covers rows 1 to 2, and the
    // loop goes on at row 0.
    for (int last = static_cast<int>(node.children.size()) - 1; last >= 0; --last) {
        if (!leaves(last)) continue;
        int first = last;
        while (first > 0 && leaves(first - 1)) --first;
        beginRemoveRows(parent, first, last);
        // Erasing a node frees its whole subtree; for Qt the removal of a row includes its
        // descendants.
        node.children.erase(node.children.begin() + first, node.children.begin() + last + 1);
        renumber(node);
        endRemoveRows();
        last = first;
    }
}

// The rows left are put in the new order in one layout change; the persistent
// indexes of the moved rows (a view's selection, current row, editors) go with them.
void PresentationTreeItemModel::reorder(Node& node, const std::unordered_map<std::string, int>& position) {
    const auto before = [&](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
        // The positions count new rows too, so they may have gaps here; only their relative order
        // matters.
        return position.at(a->bundle->uniqueKey()) < position.at(b->bundle->uniqueKey());
    };
    // Most useful when nothing moved: views are then spared a layout change.
    if (std::is_sorted(node.children.begin(), node.children.end(), before)) return;
    const QModelIndex parent = indexOfNode(node);
    QList<QPersistentModelIndex> parents;
    // For the top level the list stays empty, which Qt reads as a change of the whole model's
    // layout.
    if (parent.isValid()) parents.append(QPersistentModelIndex(parent));
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    // Taken only after the signal above, because views may create persistent indexes in response
    // to it.
    const QModelIndexList persistent = persistentIndexList();
    std::stable_sort(node.children.begin(), node.children.end(), before);
    renumber(node);
    QModelIndexList from;
    QModelIndexList to;
    for (const QModelIndex& old : persistent) {
        auto* moved = static_cast<Node*>(old.internalPointer());
        // The index still holds the old row while renumber has given the node its new one, so
        // comparing them finds the moved rows. Indexes under other parents stay valid, since their
        // nodes were not touched.
        if (moved->parent != &node || moved->row == old.row()) continue;
        from.append(old);
        to.append(createIndex(moved->row, old.column(), moved));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// The rows left are in the new order now: each new row goes in at its own
// place, in ascending order, one signal per run of neighbouring new rows.
void PresentationTreeItemModel::insertNew(Node& node, Node& fresh) {
    std::unordered_map<std::string, bool> present;
    for (const auto& child : node.children) present.emplace(child->bundle->uniqueKey(), true);
    const QModelIndex parent = indexOfNode(node);
    const int count = static_cast<int>(fresh.children.size());
    const auto isNew = [&](int row) { return !present.count(fresh.children[static_cast<size_t>(row)]->bundle->uniqueKey()); };
    for (int first = 0; first < count; ++first) {
        if (!isNew(first)) continue;
        // The scan only looks ahead, so it never meets an entry already moved out of fresh, whose
        // pointer would be null.
        int last = first;
        while (last + 1 < count && isNew(last + 1)) ++last;
        // Rows before first are complete by now, so the fresh row number is also the insertion
        // point. With A, C present and A, B, C, D wanted, B goes in at 1 and then D at 3.
        beginInsertRows(parent, first, last);
        for (int row = first; row <= last; ++row) {
            auto entry = std::move(fresh.children[static_cast<size_t>(row)]);
            // The entry still points to its parent in the fresh copy, which is about to be freed.
            // Its own children need no change, as they point to the entry, whose address stays the
            // same.
            entry->parent = &node;
            node.children.insert(node.children.begin() + row, std::move(entry));
        }
        renumber(node);
        endInsertRows();
        first = last;
    }
}

PresentationTreeItemModel::Node* PresentationTreeItemModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex PresentationTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columnCount_ || row < 0) return {};
    // Children hang on column 0 only, the usual Qt convention; rowCount follows the same rule.
    if (parent.isValid() && parent.column() != 0) return {};
    Node* node = nodeOf(parent);
    if (row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, column, node->children[row].get());
}

QModelIndex PresentationTreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* node = static_cast<Node*>(child.internalPointer());
    Node* up = node->parent;
    // Top-level rows report no parent, since the root is never exposed as an index.
    if (!up || up == root_.get()) return {};
    return createIndex(up->row, 0, up);
}

int PresentationTreeItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int PresentationTreeItemModel::columnCount(const QModelIndex&) const { return columnCount_; }

QVariant PresentationTreeItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto& bundle = *static_cast<Node*>(index.internalPointer())->bundle;
    switch (role) {
        case uniqueKeyRole: return QString::fromStdString(bundle.uniqueKey());
        case enabledRole: return bundle.enabled();
        case Qt::CheckStateRole:
            if (index.column() != name) return {};
            return bundle.enabled() ? Qt::Checked : Qt::Unchecked;
        case Qt::DisplayRole:
            switch (index.column()) {
                // The plain display name steps in when there is no localized one.
                case name: return QString::fromStdString(bundle.localizedDisplayName().empty()
                                                             ? bundle.displayName()
                                                             : bundle.localizedDisplayName());
                case totalBytes: return static_cast<qlonglong>(bundle.displayedTotalBytes());
                case inputRate: return static_cast<qlonglong>(bundle.displayedInputRate());
                case outputRate: return static_cast<qlonglong>(bundle.displayedOutputRate());
            }
            return {};
        default: return {};
    }
}

QVariant PresentationTreeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case name: return QStringLiteral("Application");
        case totalBytes: return QStringLiteral("Total");
        case inputRate: return QStringLiteral("In");
        case outputRate: return QStringLiteral("Out");
    }
    return {};
}

Qt::ItemFlags PresentationTreeItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const auto& bundle = *static_cast<Node*>(index.internalPointer())->bundle;
    if (index.column() == name && bundle.allowsBlocking()) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool PresentationTreeItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != name) return false;
    auto& bundle = *static_cast<Node*>(index.internalPointer())->bundle;
    // Checked again here although flags withholds the checkbox, because setData can be called
    // without consulting the flags.
    if (!bundle.allowsBlocking()) return false;
    bundle.setEnabledByUser(value.toInt() == Qt::Checked);
    // Both roles are named because data answers each of them from the same enabled state.
    emit dataChanged(index, index, {Qt::CheckStateRole, enabledRole});
    return true;
}

QModelIndex PresentationTreeItemModel::indexOf(const std::string& uniqueKey) const {
    auto found = byKey_.find(uniqueKey);
    // The root is not in the lookup, so its key gives an invalid index unless a row below has the
    // same key.
    if (found == byKey_.end()) return {};
    return createIndex(found->second->row, 0, found->second);
}

}  // namespace kestovar
