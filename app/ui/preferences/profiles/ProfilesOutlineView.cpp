#include "app/ui/preferences/profiles/ProfilesOutlineView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

QIcon outlineStatusDot(bool active) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(52, 199, 89) : QColor(255, 59, 48));
    painter.drawEllipse(QRectF(5, 5, 14, 14));
    painter.end();
    return QIcon(pixmap);
}

QStandardItem* outlineItem(const ProfileOutlineRow& row) {
    auto* item = new QStandardItem;
    item->setEditable(false);
    const QString title = QString::fromStdString(row.title);
    if (row.kind == ProfileOutlineRow::Kind::group) {
        item->setText(title);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(title, Qt::AccessibleTextRole);
        for (const ProfileOutlineRow& child : row.children) item->appendRow(outlineItem(child));
        return item;
    }
    const QString subtitle = QString::fromStdString(row.subtitle);
    item->setText(title + QChar::LineSeparator + subtitle);
    item->setIcon(outlineStatusDot(row.active));
    item->setData(title + QStringLiteral(", ") + subtitle, Qt::AccessibleTextRole);
    item->setData(QVariant::fromValue<qlonglong>(*row.profileId), ProfilesOutlineView::profileIdRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

ProfilesOutlineView::ProfilesOutlineView(QWidget* parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(12, 12));
    setAccessibleName(QString::fromStdString(localized("Profiles", "Profiles list accessibility name")));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!rebuilding_) followSelection();
    });
}

void ProfilesOutlineView::onSelectionChanged(std::function<void(std::optional<std::int64_t>)> changed) {
    changed_ = std::move(changed);
}

void ProfilesOutlineView::setRows(const std::vector<ProfileOutlineRow>& rows) {
    if (rows == rows_) return;
    rows_ = rows;
    rebuilding_ = true;
    model_->clear();
    for (const ProfileOutlineRow& row : rows_) model_->appendRow(outlineItem(row));
    expandAll();
    rebuilding_ = false;
    // The same profile stays selected; one that went leaves nothing selected.
    const auto keep = selectedId_;
    selectedId_.reset();
    const QModelIndex index = keep ? indexOfProfile(*keep) : QModelIndex();
    if (index.isValid()) {
        rebuilding_ = true;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        rebuilding_ = false;
        selectedId_ = keep;
    } else if (keep && changed_) {
        changed_(std::nullopt);
    }
}

void ProfilesOutlineView::renameSelection(std::int64_t from, std::int64_t to) {
    if (selectedId_ == from) selectedId_ = to;
}

bool ProfilesOutlineView::showsProfile(std::int64_t profileId) const { return indexOfProfile(profileId).isValid(); }

QModelIndex ProfilesOutlineView::indexOfProfile(std::int64_t profileId) const {
    const QModelIndexList found = model_->match(model_->index(0, 0), profileIdRole,
                                                QVariant::fromValue<qlonglong>(profileId), 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

void ProfilesOutlineView::selectProfile(std::optional<std::int64_t> profileId) {
    const QModelIndex index = profileId ? indexOfProfile(*profileId) : QModelIndex();
    if (index.isValid()) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    } else {
        selectionModel()->clearSelection();
    }
    followSelection();
}

void ProfilesOutlineView::followSelection() {
    std::optional<std::int64_t> now;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        const QVariant id = selected.first().data(profileIdRole);
        if (id.isValid()) now = id.toLongLong();
    }
    if (now == selectedId_) return;
    selectedId_ = now;
    if (changed_) changed_(now);
}

QModelIndex ProfilesOutlineView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex index = QTreeView::moveCursor(action, modifiers);
    const bool upwards = action == MoveUp || action == MovePageUp || action == MoveHome || action == MovePrevious;
    while (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        index = upwards ? indexAbove(index) : indexBelow(index);
    if (!index.isValid()) {
        // Nothing selectable that way (a header at the end): try the other way from the header, else stay.
        index = QTreeView::moveCursor(action, modifiers);
        while (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
            index = upwards ? indexBelow(index) : indexAbove(index);
    }
    return index.isValid() ? index : currentIndex();
}

}  // namespace kestovar::ui
