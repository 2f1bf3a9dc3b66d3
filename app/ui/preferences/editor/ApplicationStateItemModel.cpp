/*
 * Presents the tree of application states to Qt views as an outline with three columns. tree_ owns
 * the rows, shown_ holds plain pointers to the top-level rows that pass the filter and the search,
 * and each model index carries its row's pointer. setStates replaces the tree within a reset,
 * setSearch edits shown_ through row removals and insertions, and sort reorders it as a layout
 * change. Toggles and drops are passed to the two handlers and refused while no handler is set.
 */
#include "app/ui/preferences/editor/ApplicationStateItemModel.h"

#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <algorithm>

#include "app/model/qt/AppPaths.h"
#include "app/model/qt/CachedIconProvider.h"
#include "app/ui/preferences/editor/ApplicationFilter.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

// Without a stored name the first key stands in, which is the application itself rather than its
// parents: "a|b" shows as "a". This text is also the sort key of the name column.
QString appStateName(const ApplicationStateRow& row) {
    if (!row.state.displayedName.empty()) return QString::fromStdString(row.state.displayedName);
    const std::vector<std::string> keys = applicationIdKeys(row.id);
    return keys.empty() ? QString() : QString::fromStdString(keys.front());
}

QString appStateAccessText(bool enabled) {
    return QString::fromStdString(enabled ? localized("Allowed", "Profile editor application allowed state")
                                          : localized("Blocked", "Profile editor application blocked state"));
}

// A row made for display has no state in the profile: the application follows the
// default for unknown applications and the allow-lists there.
QString appStateAccessText(const ApplicationStateRow& row) {
    if (row.madeForDisplay)
        return QString::fromStdString(
            localized("Not set", "Profile editor access of an application without a state in the profile"));
    return appStateAccessText(row.state.enabled);
}

}  // namespace

ApplicationStateItemModel::ApplicationStateItemModel(QObject* parent) : QAbstractItemModel(parent) {}

void ApplicationStateItemModel::setStates(const ApplicationStates& states, const ApplicationStates& known) {
    beginResetModel();
    // The assignment destroys the old rows, so the pointers in shown_ are stale until rebuildShown
    // has run. Both steps must stay between the begin and end of the reset, and row pointers
    // obtained earlier must not be used afterwards.
    tree_ = ApplicationStateTree(states, known);
    rebuildShown();
    endResetModel();
}

void ApplicationStateItemModel::setSearch(const QString& typed) {
    const QString text = applicationSearchText(typed);
    // Typing that changes only case or outer spaces gives the same text and leaves the rows alone.
    if (text == search_) return;
    search_ = text;
    // Rows that stop matching leave and rows that start matching come in; the
    // others stay where they are, with their selection and expansion. Both
    // lists follow one order, so the rows kept never change places.
    const std::vector<ApplicationStateRow*> wanted = wantedRows();
    // Comparing pointers is enough, since a search does not rebuild the tree and both lists point
    // to the same row objects.
    const auto isWanted = [&wanted](const ApplicationStateRow* row) {
        return std::find(wanted.begin(), wanted.end(), row) != wanted.end();
    };
    // Works from the end so that a removal does not shift the positions still to be visited, and
    // removes neighbouring rows in one step. With A B C D shown and A D wanted, D is kept, B and C
    // leave as rows 1 to 2, and the loop goes on at row 0.
    for (int last = static_cast<int>(shown_.size()) - 1; last >= 0;) {
        if (isWanted(shown_[static_cast<std::size_t>(last)])) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !isWanted(shown_[static_cast<std::size_t>(first - 1)])) --first;
        // Qt needs the row numbers before the list changes, and shown_ must change only between
        // the begin and end calls, because views and persistent indexes are adjusted there. `last`
        // is inclusive, hence the + 1 in the erase.
        beginRemoveRows({}, first, last);
        shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // What is left is in the order of `wanted`: fill the gaps.
    std::size_t position = 0;
    // Walks both lists together. With A D shown and A B C D wanted, A matches, then `next` runs
    // from 1 to 3, where D matches again; B and C go in as rows 1 to 2 and `position` becomes 3.
    for (std::size_t next = 0; next < wanted.size();) {
        if (position < shown_.size() && shown_[position] == wanted[next]) {
            ++position;
            ++next;
            continue;
        }
        const std::size_t from = next;
        while (next < wanted.size() && !(position < shown_.size() && shown_[position] == wanted[next])) ++next;
        const auto count = static_cast<int>(next - from);
        beginInsertRows({}, static_cast<int>(position), static_cast<int>(position) + count - 1);
        shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(position),
                      wanted.begin() + static_cast<std::ptrdiff_t>(from), wanted.begin() + static_cast<std::ptrdiff_t>(next));
        endInsertRows();
        position += static_cast<std::size_t>(count);
    }
}

// Sends no signal to the views, so callers must wrap it in a reset or a layout change.
void ApplicationStateItemModel::rebuildShown() { shown_ = wantedRows(); }

std::vector<ApplicationStateRow*> ApplicationStateItemModel::wantedRows() const {
    std::vector<ApplicationStateRow*> wanted;
    for (const auto& row : tree_.topLevel()) {
        if (isHiddenApplicationId(row->id)) continue;
        // A top-level row is also accepted when one of its direct children matches. The children
        // themselves are not filtered: a row that is shown has all its rows below it.
        bool accepted = matchesApplicationSearch(row->state, search_);
        for (std::size_t i = 0; !accepted && i < row->children.size(); ++i)
            accepted = matchesApplicationSearch(row->children[i]->state, search_);
        if (accepted) wanted.push_back(row.get());
    }
    const int column = sortColumn_;
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    // A stable sort keeps rows with equal keys in the tree's id order, in both directions.
    std::stable_sort(wanted.begin(), wanted.end(), [column, ascending](const auto* a, const auto* b) {
        const auto key = [column](const ApplicationStateRow& row) {
            if (column == pathColumn) return QString::fromStdString(row.state.path);
            // Access text first, then the name, so rows group by access and are ordered by name
            // within each group.
            if (column == accessColumn) return appStateAccessText(row) + appStateName(row);
            return appStateName(row);
        };
        const QString left = key(*a);
        const QString right = key(*b);
        const int order = QString::localeAwareCompare(left.toLower(), right.toLower());
        // Equal keys must give false in both directions, as std::stable_sort requires a strict
        // order; negating the ascending test for the descending case would break that.
        return ascending ? order < 0 : order > 0;
    });
    return wanted;
}

// An index of another model is turned away before its internal pointer is read, since that pointer
// need not be a row of this kind. The pointer itself is not checked, so an index must not be kept
// across a reset unless it is a persistent one.
const ApplicationStateRow* ApplicationStateItemModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<const ApplicationStateRow*>(index.internalPointer());
}

// A top-level row is counted within shown_, so its number depends on search and sorting, and it is
// -1 while the row is filtered out. A lower row is counted among its parent's children, whether or
// not its top-level row is shown, which is why indexOf checks that separately.
int ApplicationStateItemModel::positionOf(const ApplicationStateRow* row) const {
    if (!row->parent) {
        auto it = std::find(shown_.begin(), shown_.end(), row);
        return it == shown_.end() ? -1 : static_cast<int>(it - shown_.begin());
    }
    const auto& siblings = row->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == row) return static_cast<int>(i);
    return -1;
}

QModelIndex ApplicationStateItemModel::indexOf(const std::string& id, int column) const {
    const ApplicationStateRow* row = tree_.find(id);
    if (!row) return {};
    const int position = positionOf(row);
    if (position < 0) return {};
    // A row below a hidden or filtered top-level row is not shown either.
    const ApplicationStateRow* top = row;
    while (top->parent) top = top->parent;
    if (std::find(shown_.begin(), shown_.end(), top) == shown_.end()) return {};
    return createIndex(position, column, const_cast<ApplicationStateRow*>(row));
}

// Row numbers refer to shown_ at the top level and to the owner's children below it. Anything out
// of range gives an invalid index, as Qt expects.
QModelIndex ApplicationStateItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount_) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(shown_.size())) return {};
        return createIndex(row, column, shown_[static_cast<std::size_t>(row)]);
    }
    const ApplicationStateRow* owner = rowAt(parent);
    if (!owner || row >= static_cast<int>(owner->children.size())) return {};
    return createIndex(row, column, owner->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ApplicationStateItemModel::parent(const QModelIndex& child) const {
    const ApplicationStateRow* row = rowAt(child);
    if (!row || !row->parent) return {};
    const int position = positionOf(row->parent);
    if (position < 0) return {};
    // Parents are always given in the name column, in line with rowCount, which reports children
    // only there. Otherwise the same parent would have several different indexes.
    return createIndex(position, nameColumn, const_cast<ApplicationStateRow*>(row->parent));
}

int ApplicationStateItemModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(shown_.size());
    if (parent.column() != nameColumn) return 0;
    const ApplicationStateRow* row = rowAt(parent);
    return row ? static_cast<int>(row->children.size()) : 0;
}

int ApplicationStateItemModel::columnCount(const QModelIndex&) const { return columnCount_; }

QVariant ApplicationStateItemModel::data(const QModelIndex& index, int role) const {
    const ApplicationStateRow* row = rowAt(index);
    if (!row) return {};
    if (index.column() == nameColumn) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return appStateName(*row);
            case Qt::ToolTipRole:
                return QString::fromStdString(row->id);
            case Qt::CheckStateRole:
                // No value at all, rather than Unchecked, makes a view draw no check box. This
                // goes with flags, which does not offer such a row as checkable.
                if (row->madeForDisplay) return {};
                return row->state.enabled ? Qt::Checked : Qt::Unchecked;
            case Qt::AccessibleDescriptionRole:
                return appStateAccessText(*row);
            case Qt::DecorationRole: {
                if (row->state.icon.empty()) return {};
                const QImage image =
                    CachedIconProvider::listIconProvider().icon(QString::fromStdString(row->state.icon), false);
                // Without an image the row has no decoration, rather than an empty icon.
                if (image.isNull()) return {};
                return QIcon(QPixmap::fromImage(image));
            }
            default:
                return {};
        }
    }
    // The state in words as well: a check box alone is easy to miss, and in some palettes an empty one is faint.
    if (index.column() == accessColumn && role == Qt::DisplayRole) return appStateAccessText(*row);
    if (index.column() == pathColumn && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return QString::fromStdString(row->state.path);
    return {};
}

// The handler is asked first and the row changes only when it returns true, so a failed write
// leaves the old check mark in place. The row pointer is used again after the call, so a handler
// that succeeds must not call setStates from within it.
bool ApplicationStateItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != nameColumn) return false;
    auto* row = const_cast<ApplicationStateRow*>(rowAt(index));
    if (!row || row->madeForDisplay || !toggle_) return false;
    // Only Checked allows; a partial check would count as blocked.
    const bool enabled = value.value<Qt::CheckState>() == Qt::Checked;
    // Nothing to write: reports success without calling the handler or marking the row as touched
    // by the user.
    if (enabled == row->state.enabled) return true;
    if (!toggle_(row->id, enabled)) return false;
    row->state.enabled = enabled;
    row->state.userTouched = true;
    // The range runs to the last column because the access text beside the check box changes too;
    // DisplayRole is listed for that column.
    emit dataChanged(index, index.siblingAtColumn(pathColumn),
                     {Qt::CheckStateRole, Qt::AccessibleDescriptionRole, Qt::DisplayRole});
    return true;
}

Qt::ItemFlags ApplicationStateItemModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the root, which views use for the empty area around the rows;
    // the flag lets a drop land there.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    const ApplicationStateRow* row = rowAt(index);
    if (index.column() == nameColumn && row && !row->madeForDisplay) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ApplicationStateItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == nameColumn)
        return QString::fromStdString(localized("Application", "Profile editor application column title"));
    if (section == accessColumn)
        return QString::fromStdString(localized("Access", "Profile editor application access column title"));
    if (section == pathColumn)
        return QString::fromStdString(localized("Location", "Profile editor application path column title"));
    return {};
}

void ApplicationStateItemModel::sort(int column, Qt::SortOrder order) {
    // Qt uses column -1 for "no sorting"; it leaves the present order as it is.
    if (column < 0 || column >= columnCount_) return;
    // A re-sort moves the top-level rows: the indexes the views keep
    // (selection, current row, expansion) follow their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortOrder_ = order;
    rebuildShown();
    QModelIndexList from, to;
    // The kept indexes still hold their old row numbers here, but rowAt reads the row pointer,
    // which sorting does not change. So each row can be looked up again in the new shown_.
    for (const QModelIndex& kept : persistentIndexList()) {
        if (kept.parent().isValid()) continue;  // rows below keep their places under their rows
        const auto* row = rowAt(kept);
        const auto it = std::find(shown_.begin(), shown_.end(), row);
        from.push_back(kept);
        to.push_back(it == shown_.end() ? QModelIndex()
                                        : createIndex(static_cast<int>(it - shown_.begin()), kept.column(),
                                                      const_cast<ApplicationStateRow*>(row)));
    }
    // The lists run in parallel, from[i] becoming to[i], and are applied in one call after all are
    // collected. If A and B swap rows 0 and 1, both moves are worked out from the old numbers.
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QStringList ApplicationStateItemModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// Copy only, so that the source of the drag is not told to move or delete its files.
Qt::DropActions ApplicationStateItemModel::supportedDropActions() const { return Qt::CopyAction; }

bool ApplicationStateItemModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                                const QModelIndex&) const {
    // Action and position play no part: a drop is accepted when there is a handler and the data
    // holds at least one application path.
    return data && drop_ && !AppPaths::applicationPaths(*data).isEmpty();
}

bool ApplicationStateItemModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                             const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // Wherever the drop lands, new applications go to the top level.
    return drop_(AppPaths::applicationPaths(*data));
}

}  // namespace kestovar::ui
