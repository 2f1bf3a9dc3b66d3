/*
 * Shows the outline's rows as a tree and reports which profile is selected. setRows() turns each
 * row into an item through outlineItem(), and ProfileOutlineDelegate paints from the data stored
 * there; a row without a value under profileIdRole is a group heading. Selection changes run
 * through followSelection(), which keeps selectedId_ and calls changed_ only when the id differs.
 * rebuilding_ holds those reports back while the model is replaced. Headings are not selectable,
 * and mouse and keyboard handling pass over them.
 */
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

// Filled by outlineItem() and read by the delegate; the values must differ from each other and
// from profileIdRole.
constexpr int kOutlineSubtitleRole = Qt::UserRole + 2;
constexpr int kOutlineActiveRole = Qt::UserRole + 3;

// A profile's row: the active (green) or inactive (red) dot, its name, and
// under it in a smaller, quieter font its network kind and state.
class ProfileOutlineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(ProfilesOutlineView::profileIdRole).isValid()) {
            paintGroupHeading(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        opt.text.clear();
        opt.icon = QIcon();
        const bool selected = opt.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        // A selected row is one plain fill (the outline hands its selection colour in the palette); the style
        // draws only the hover of the others.
        if (selected)
            painter->fillRect(opt.rect, opt.palette.color(group, QPalette::Highlight));
        else
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

        // The same painter goes on to other rows, so its pen, brush, font and antialiasing are put
        // back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect area = opt.rect.adjusted(kRowInset, 4, -kRowInset, -4);
        const int dot = 10;
        // Centred on the row: for a row 44 pixels high from 0, area runs from 4 to 39, its centre
        // is 21 and the dot spans 16 to 26.
        const QRectF dotRect(area.left(), area.center().y() - dot / 2.0, dot, dot);
        painter->setPen(Qt::NoPen);
        painter->setBrush(index.data(kOutlineActiveRole).toBool() ? QColor(52, 199, 89) : QColor(255, 59, 48));
        painter->drawEllipse(dotRect);

        const QColor text = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        QColor quiet = text;
        if (!selected) quiet.setAlphaF(0.65);
        const QRect textArea = area.adjusted(dot + 8, 0, 0, 0);
        const QFont titleFont = opt.font;
        const QFont subtitleFont = outlineSubtitleFont(opt.font);
        const QFontMetrics titleMetrics(titleFont), subtitleMetrics(subtitleFont);
        const int total = titleMetrics.height() + subtitleMetrics.height();
        // Centres the two lines as one block: in an area 36 high from 4, lines of 16 and 14 start
        // at 4 + (36 - 30) / 2 = 7, and the subtitle at 23.
        const int top = textArea.top() + (textArea.height() - total) / 2;
        painter->setFont(titleFont);
        painter->setPen(text);
        painter->drawText(QRect(textArea.left(), top, textArea.width(), titleMetrics.height()), Qt::AlignLeft,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  textArea.width()));
        painter->setFont(subtitleFont);
        painter->setPen(quiet);
        painter->drawText(QRect(textArea.left(), top + titleMetrics.height(), textArea.width(), subtitleMetrics.height()),
                          Qt::AlignLeft,
                          subtitleMetrics.elidedText(index.data(kOutlineSubtitleRole).toString(), Qt::ElideRight,
                                                     textArea.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (!index.data(ProfilesOutlineView::profileIdRole).isValid()) {
            // Measured with the font paintGroupHeading() draws in, plus the margins it takes off
            // again: a line of 16 pixels gives 16 + 8 + 3 = 27.
            const QFontMetrics metrics(headingFont(option, index));
            size.setHeight(metrics.height() + kHeadingAbove + kHeadingBelow);
            size.setWidth(std::max(size.width(), metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) +
                                                     2 * kRowInset));
            return size;
        }
        const QFontMetrics titleMetrics(option.font), subtitleMetrics(outlineSubtitleFont(option.font));
        const int textWidth = std::max(titleMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()),
                                       subtitleMetrics.horizontalAdvance(index.data(kOutlineSubtitleRole).toString()));
        // Room for two lines and some air, never less than the row height the outline is meant to have.
        size.setHeight(std::max(44, titleMetrics.height() + subtitleMetrics.height() + 12));
        // The 30 is what paint() uses beside the text: inset 6, dot 10, gap 8, inset 6. They have
        // to change together.
        size.setWidth(std::max(size.width(), textWidth + 30));
        return size;
    }

    // A group's heading sits on the gap that parts it from the group above, its name in line with the
    // profiles' dots: headings of empty groups would otherwise run together.
    static constexpr int kRowInset = 6, kHeadingAbove = 8, kHeadingBelow = 3;

private:
    static QFont headingFont(const QStyleOptionViewItem& option, const QModelIndex& index) {
        // Read from the item, since option has not been through initStyleOption() here and its
        // font lacks the bold set by outlineItem().
        const QVariant font = index.data(Qt::FontRole);
        return font.canConvert<QFont>() ? font.value<QFont>() : option.font;
    }

    void paintGroupHeading(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        const QFont font = headingFont(option, index);
        const QFontMetrics metrics(font);
        const QRect area = option.rect.adjusted(kRowInset, kHeadingAbove, -kRowInset, -kHeadingBelow);
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(font);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom,
                          metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
        painter->restore();
    }

    static QFont outlineSubtitleFont(const QFont& base) {
        QFont font = base;
        // A font set in pixels has a point size of -1, so the unit in use is the one scaled: 12
        // points become 10.2, 12 pixels become 10, and 9 pixels come to 7 and are held at 8.
        if (font.pointSizeF() > 0) {
            font.setPointSizeF(font.pointSizeF() * 0.85);
        } else if (font.pixelSize() > 0) {
            font.setPixelSize(std::max(8, int(font.pixelSize() * 0.85)));
        }
        return font;
    }
};

QStandardItem* outlineItem(const ProfileOutlineRow& row) {
    auto* item = new QStandardItem;
    item->setEditable(false);
    const QString title = QString::fromStdString(row.title);
    if (row.kind == ProfileOutlineRow::Kind::group) {
        item->setText(title);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        // Leaves out ItemIsSelectable, which mousePressEvent() and moveCursor() test for. No
        // profileIdRole is set either, and that makes the delegate paint a heading.
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(title, Qt::AccessibleTextRole);
        for (const ProfileOutlineRow& child : row.children) item->appendRow(outlineItem(child));
        return item;
    }
    const QString subtitle = QString::fromStdString(row.subtitle);
    item->setText(title);
    item->setData(subtitle, kOutlineSubtitleRole);
    item->setData(row.active, kOutlineActiveRole);
    item->setData(title + QStringLiteral(", ") + subtitle, Qt::AccessibleTextRole);
    // A profile row must have its id, as reading an empty optional is undefined. indexOfProfile()
    // searches with the same type, qlonglong.
    item->setData(QVariant::fromValue<qlonglong>(*row.profileId), ProfilesOutlineView::profileIdRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

ProfilesOutlineView::ProfilesOutlineView(QWidget* parent)
    : ExpandedOutlineView(parent), model_(new QStandardItemModel(this)) {
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new ProfileOutlineDelegate(this));
    setAccessibleName(QString::fromStdString(localized("Profiles", "Profiles list accessibility name")));
    // Connected after setModel(), which gives the view a new selection model. Changes during a
    // rebuild in setRows() are no choice of the user and are skipped.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!rebuilding_) followSelection();
    });
}

void ProfilesOutlineView::onSelectionChanged(std::function<void(std::optional<std::int64_t>)> changed) {
    changed_ = std::move(changed);
}

void ProfilesOutlineView::setRows(const std::vector<ProfileOutlineRow>& rows) {
    // Equal rows leave the model alone, and with it the selection and the scroll position.
    if (rows == rows_) return;
    rows_ = rows;
    // Ignoring the signals of the rebuild keeps selectedId_ at the profile chosen before, for the
    // lookup below.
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
        // The same id is no change for the listener, so it is selected again quietly and changed_
        // is not called.
        rebuilding_ = true;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        rebuilding_ = false;
        selectedId_ = keep;
    } else if (keep && changed_) {
        changed_(std::nullopt);
    }
}

// To be called before setRows() brings the new ids: when -1 was stored as 12, setRows() would
// otherwise look for -1, find nothing and report the selection as gone. The listener is not told
// here.
void ProfilesOutlineView::renameSelection(std::int64_t from, std::int64_t to) {
    if (selectedId_ == from) selectedId_ = to;
}

bool ProfilesOutlineView::showsProfile(std::int64_t profileId) const { return indexOfProfile(profileId).isValid(); }

QModelIndex ProfilesOutlineView::indexOfProfile(std::int64_t profileId) const {
    // Recursive because grouped profiles are children of their heading; one hit is enough.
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
    // After a change the signal has already done this, and the second call finds the same id and
    // returns. It counts when the selection model had nothing to change and so sent no signal.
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
    // Stored before the call, so a callback that selects again starts from the new id.
    selectedId_ = now;
    if (changed_) changed_(now);
}

void ProfilesOutlineView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press on a heading stops here, so the selection and the current row stay. A press below
    // the rows has no valid index and goes on to the base class.
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable)) {
        event->accept();
        return;
    }
    ExpandedOutlineView::mousePressEvent(event);
}

QModelIndex ProfilesOutlineView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex index = ExpandedOutlineView::moveCursor(action, modifiers);
    const bool upwards = action == MoveUp || action == MovePageUp || action == MoveHome || action == MovePrevious;
    // Goes on in the direction of travel: with a default profile, an empty group and then a group
    // holding Home, Down from the default profile skips both headings and lands on Home.
    while (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        index = upwards ? indexAbove(index) : indexBelow(index);
    if (!index.isValid()) {
        // Nothing selectable that way (a header at the end): try the other way from the header, else stay.
        index = ExpandedOutlineView::moveCursor(action, modifiers);
        // End can land on the heading of an empty last group: nothing lies below it, so this walks
        // up to the nearest profile above.
        while (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
            index = upwards ? indexBelow(index) : indexAbove(index);
    }
    return index.isValid() ? index : currentIndex();
}

}  // namespace kestovar::ui
