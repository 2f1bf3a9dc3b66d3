#include "app/model/qt/PresentationTreeItemModel.h"

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationBundle.h"

namespace kestovar {

namespace {
// Deeper chains than this are not shown (the tree has a few levels).
constexpr int maxDepth = 16;
}

PresentationTreeItemModel::PresentationTreeItemModel(std::shared_ptr<PresentationAppTreeModel> model, QObject* parent)
    : QAbstractItemModel(parent), model_(std::move(model)) {
    adopt(snapshot());
}

void PresentationTreeItemModel::adopt(std::unique_ptr<Node> fresh) {
    root_ = std::move(fresh);
    byKey_.clear();
    std::vector<Node*> pending{root_.get()};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children) {
            byKey_[child->bundle->uniqueKey()] = child.get();
            pending.push_back(child.get());
        }
    }
}

PresentationTreeItemModel::~PresentationTreeItemModel() = default;

void PresentationTreeItemModel::fill(Node& node, int depth) const {
    if (depth >= maxDepth) return;
    int row = 0;
    for (const auto& child : node.bundle->sortedChildBundles()) {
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

bool PresentationTreeItemModel::sameShape(const Node& a, const Node& b) {
    if (a.bundle != b.bundle || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameShape(*a.children[i], *b.children[i])) return false;
    }
    return true;
}

void PresentationTreeItemModel::emitChanged(const Node& node) {
    if (node.children.empty()) return;
    const auto* parentNode = &node;
    QModelIndex parentIndex = parentNode == root_.get() ? QModelIndex() : createIndex(node.row, 0, const_cast<Node*>(&node));
    emit dataChanged(index(0, 0, parentIndex), index(static_cast<int>(node.children.size()) - 1, columnCount_ - 1, parentIndex));
    for (const auto& child : node.children) emitChanged(*child);
}

void PresentationTreeItemModel::rebuild() {
    auto fresh = snapshot();
    if (sameShape(*fresh, *root_)) {
        emitChanged(*root_);
        return;
    }
    beginResetModel();
    adopt(std::move(fresh));
    endResetModel();
}

PresentationTreeItemModel::Node* PresentationTreeItemModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex PresentationTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columnCount_ || row < 0) return {};
    if (parent.isValid() && parent.column() != 0) return {};
    Node* node = nodeOf(parent);
    if (row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, column, node->children[row].get());
}

QModelIndex PresentationTreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* node = static_cast<Node*>(child.internalPointer());
    Node* up = node->parent;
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
    if (!bundle.allowsBlocking()) return false;
    bundle.setEnabledByUser(value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole, enabledRole});
    return true;
}

QModelIndex PresentationTreeItemModel::indexOf(const std::string& uniqueKey) const {
    auto found = byKey_.find(uniqueKey);
    if (found == byKey_.end()) return {};
    return createIndex(found->second->row, 0, found->second);
}

}  // namespace kestovar
