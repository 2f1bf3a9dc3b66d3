#include "app/ui/usage/list/AppListView.h"

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <unordered_set>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/usage/list/ScrollOffsetKeeper.h"
#include "app/ui/usage/overlay/ConditionalOverlay.h"
#include "app/ui/usage/overlay/OverlayContainer.h"
#include "app/ui/usage/rows/RowTransitions.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

// The widgets of a row that take the keyboard with Tab, in the row's own order.
std::vector<QWidget*> focusStops(QWidget* row) {
    std::vector<QWidget*> stops;
    if (row->focusPolicy() & Qt::TabFocus && !row->focusProxy()) stops.push_back(row);
    for (QWidget* next = row->nextInFocusChain(); next && next != row && row->isAncestorOf(next);
         next = next->nextInFocusChain()) {
        if (next->focusPolicy() & Qt::TabFocus && !next->focusProxy()) stops.push_back(next);
    }
    return stops;
}

}  // namespace

AppListView::AppListView(std::shared_ptr<UiStatusModel> uiModel, Rows rows, OverlayActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)), rows_(std::move(rows)) {
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The keyboard goes straight to the rows: a scroll area without a mark of its own would be a Tab stop
    // that seems to lose the focus. A click still gives it the arrow keys.
    scroll_->setFocusPolicy(Qt::ClickFocus);
    scroll_->setAccessibleName(QString::fromStdString(localized("Applications", "Application list accessibility label")));
    content_ = new QWidget;
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(rowPadding, listMargin, rowPadding, listMargin);
    // A blank popover would look broken: an empty list says so.
    emptyNote_ = new QLabel;
    emptyNote_->setTextFormat(Qt::PlainText);
    emptyNote_->setText(emptyNoteText());
    emptyNote_->setAlignment(Qt::AlignCenter);
    emptyNote_->setWordWrap(true);
    useSecondaryText(emptyNote_);
    emptyNote_->setContentsMargins(0, 2 * listMargin, 0, 0);
    column_->addWidget(emptyNote_);
    column_->addStretch(1);
    scroll_->setWidget(content_);
    // The rows lie on the popover's own rounded, translucent fill. setWidget turns the content's fill back on,
    // and an opaque rectangle there would square the popover's bottom corners and make the list a second
    // material beside the top bar; so the fill goes off after it, on the viewport as well.
    content_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    offsetKeeper_ = new ScrollOffsetKeeper(scroll_, Binding<int>::to(scrollOffset_));

    auto uiModelForOverlay = uiModel_;
    overlay_ = new ConditionalOverlay(
        scroll_, [uiModelForOverlay, actions] { return new OverlayContainer(uiModelForOverlay, actions); },
        /*blur*/ true, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(overlay_);
    setFocusProxy(overlay_);

    QPointer<AppListView> self(this);
    subscriptions_.push_back(uiModel_->infoOverlayDisplayed().publisher().sink([self](bool shown) {
        if (self) self->overlay_->setCondition(shown);
    }));
    if (const auto& presentation = uiModel_->presentationModel()) {
        // Delivered on the model's queue: the main queue in the application.
        subscriptions_.push_back(presentation->uiBatchDelivered.sink([self](bool) {
            if (self) self->reload();
        }));
    }
    reload();
}

AppListView::~AppListView() {
    for (auto& s : subscriptions_) s.cancel();
}

void AppListView::reload() {
    const auto& presentation = uiModel_->presentationModel();
    if (!presentation || !rows_.make) return;
    const auto listed = presentation->rootBundle()->sortedChildBundles();

    std::vector<std::string> order;
    order.reserve(listed.size());
    std::unordered_set<std::string> keys;
    for (const auto& bundle : listed) {
        // A parent that lists a key twice shows it once.
        if (!keys.insert(bundle->uniqueKey()).second) continue;
        order.push_back(bundle->uniqueKey());
    }

    // Rows of applications no longer listed go.
    for (auto it = pool_.begin(); it != pool_.end();) {
        if (keys.count(it->first)) {
            ++it;
            continue;
        }
        delete it->second.row;
        it = pool_.erase(it);
    }

    for (const auto& bundle : listed) {
        auto [entry, added] = pool_.try_emplace(bundle->uniqueKey());
        if (added) {
            entry->second = {bundle, rows_.make(bundle)};
            entry->second.row->setParent(content_);
        } else if (entry->second.bundle != bundle) {
            entry->second.bundle = bundle;
            if (rows_.rebind) rows_.rebind(entry->second.row, bundle);
        } else if (rows_.refresh) {
            rows_.refresh(entry->second.row);
        }
    }

    emptyNote_->setText(emptyNoteText());
    emptyNote_->setVisible(order.empty());
    if (order != order_) {
        std::unordered_map<QWidget*, QPoint> before;
        for (const auto& key : order_)
            if (const auto found = pool_.find(key); found != pool_.end()) before[found->second.row] = found->second.row->pos();
        // Moving a widget inside its layout keeps the widget: its focus and state stay.
        for (int i = 0; i < static_cast<int>(order.size()); ++i) {
            QWidget* row = pool_.at(order[i]).row;
            column_->removeWidget(row);
            column_->insertWidget(i + 1, row);  // after the empty note
            row->show();
        }
        // Tab moves through the rows in the order they are shown, and within a row as the row set it.
        // The first row's stops come right after the scroll area, so Tab from the search field or the list
        // reaches the row on top, not the one made first.
        QWidget* previous = scroll_;
        for (const auto& key : order) {
            for (QWidget* stop : focusStops(pool_.at(key).row)) {
                QWidget::setTabOrder(previous, stop);
                previous = stop;
            }
        }
        order_ = std::move(order);
        column_->activate();
        glideFrom(before);
        offsetKeeper_->restore();
    }
}

QString AppListView::emptyNoteText() const {
    // The name filter applies while the search bar shows text: then the list is empty because nothing
    // matches, not because nothing used the network.
    const bool searching = uiModel_->searchBarDisplayed().get() && !uiModel_->searchText().get().empty();
    return QString::fromStdString(searching ? localized("No application matches the search", "Empty application list while searching")
                                            : localized("No network activity to show", "Empty application list"));
}

void AppListView::glideFrom(const std::unordered_map<QWidget*, QPoint>& before) {
    const bool reduced = UniversalAccess::shared().reduceMotion();
    for (const auto& key : order_) {
        QWidget* row = pool_.at(key).row;
        auto& move = moves_[row];
        // A move under way starts again from where the row stands now.
        if (move) move->stop();
        const auto was = before.find(row);
        const QPoint target = row->pos();
        if (reduced || was == before.end() || was->second == target || !rows_.animates || !rows_.animates(row)) {
            moves_.erase(row);
            continue;
        }
        if (!move) {
            move = new QPropertyAnimation(row, "pos", row);
            move->setDuration(static_cast<int>(kDefaultAnimationSeconds * 1000));
            move->setEasingCurve(QEasingCurve::InOutQuad);
        }
        move->setStartValue(was->second);
        move->setEndValue(target);
        row->move(was->second);
        move->start();
    }
    // Rows that went took their moves with them.
    std::erase_if(moves_, [](const auto& entry) { return !entry.second; });
}

QPropertyAnimation* AppListView::moveOf(QWidget* row) const {
    const auto found = moves_.find(row);
    if (found == moves_.end() || !found->second || found->second->state() != QAbstractAnimation::Running) return nullptr;
    return found->second;
}

std::vector<QWidget*> AppListView::rowsInOrder() const {
    std::vector<QWidget*> rows;
    for (const auto& key : order_) rows.push_back(pool_.at(key).row);
    return rows;
}

QWidget* AppListView::rowOf(const std::string& uniqueKey) const {
    const auto found = pool_.find(uniqueKey);
    return found == pool_.end() ? nullptr : found->second.row;
}

OverlayContainer* AppListView::overlayContainer() const { return qobject_cast<OverlayContainer*>(overlay_->overlay()); }

}  // namespace kestovar::ui
