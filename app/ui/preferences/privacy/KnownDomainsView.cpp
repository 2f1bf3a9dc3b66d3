/*
 * Shows the model's grouped domains as a searchable tree, with buttons to reload, erase and
 * shadow. Subscriptions to the model and to the search text drive the display: a new list or a new
 * search runs rebuild, which refills the tree and restores selection, expansion and scroll
 * position. The buttons and their actions both go by visibleSelection, so a row hidden under a
 * collapsed parent is never acted on. Erasing and shadowing ask first, then leave the work to the
 * model, whose next list comes back through the subscription.
 */
#include "app/ui/preferences/privacy/KnownDomainsView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <set>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/controls/forms/ProgressIndicator.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/preferences/privacy/PrivacyConfirmation.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

namespace {

// Together these roles carry a row's DomainRowId, so the identity can be read back from the item
// alone.
constexpr int kKnownRowKind = Qt::UserRole + 1;
constexpr int kKnownRowName = Qt::UserRole + 2;

QString knownText(const char* text) {
    return QString::fromStdString(localized(text));
}

// Builds the row and, by recursion, its sub-domain rows. The returned item has no parent yet; the
// caller must attach it, and the parent then owns it.
QTreeWidgetItem* knownRow(const DisplayDomain& domain) {
    auto* item = new QTreeWidgetItem();
    // Item views draw their text as it is: a name never becomes markup.
    item->setText(0, QString::fromStdString(domain.name));
    item->setData(0, kKnownRowKind, static_cast<int>(domain.kind));
    item->setData(0, kKnownRowName, QString::fromStdString(domain.name));
    // Selectable marks a domain row. Group headers lack this flag, and rebuild and
    // visibleSelection tell the two apart by it.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (domain.children)
        for (const auto& child : *domain.children) item->addChild(knownRow(child));
    return item;
}

// Only for domain rows: a group header has neither role set and would read as a base with an empty
// name.
DomainRowId knownRowId(const QTreeWidgetItem* item) {
    return {static_cast<DomainRowKind>(item->data(0, kKnownRowKind).toInt()),
            item->data(0, kKnownRowName).toString().toStdString()};
}

// Checks each ancestor up to the group header, since a row can be selected while a collapsed
// parent hides it.
bool knownRowVisible(const QTreeWidgetItem* item) {
    if (item->isHidden()) return false;
    for (auto* up = item->parent(); up; up = up->parent())
        if (up->isHidden() || !up->isExpanded()) return false;
    return true;
}

}  // namespace

KnownDomainsView::KnownDomainsView(std::shared_ptr<DomainsPrivacyDataModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    search_ = new SearchBar(Binding<std::string>::to(searchText_), Binding<bool>::to(searchVisible_), true,
                            true, -8, 15, this);
    search_->field()->setAccessibleName(knownText("Search known domains"));
    // Reachable by Tab: the pane is used by keyboard alone.
    search_->field()->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(search_);

    busy_ = new ProgressIndicator({}, this);
    busy_->setAccessibleName(knownText("Loading domains"));
    busy_->setMaximumHeight(6);
    busy_->setTextVisible(false);
    busy_->hide();
    layout->addWidget(busy_);

    list_ = new QTreeWidget(this);
    list_->setHeaderHidden(true);
    list_->setColumnCount(1);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAccessibleName(knownText("Known domains"));
    // Lets the view skip measuring every row; this holds as long as each row is a single line of
    // text.
    list_->setUniformRowHeights(true);
    layout->addWidget(list_, 1);

    failure_ = new QLabel(this);
    // The label shows an error description. Plain text keeps Qt from rendering it as rich text if
    // it happens to look like markup.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->hide();
    layout->addWidget(failure_);

    auto* buttons = new QHBoxLayout();
    reload_ = new QToolButton(this);
    reload_->setIcon(QIcon::fromTheme("view-refresh"));
    // An icon theme without this icon would leave the button blank, so a character stands in; the
    // shadow button does the same.
    if (reload_->icon().isNull()) reload_->setText(QStringLiteral("↻"));
    reload_->setAutoRaise(true);
    reload_->setToolTip(knownText("Reload the recorded history domains list"));
    reload_->setAccessibleName(knownText("Reload"));
    reload_->setAccessibleDescription(reload_->toolTip());
    erase_ = new QPushButton(knownText("Erase domain history"), this);
    // Keeps Enter in a surrounding dialog from pressing this button.
    erase_->setAutoDefault(false);
    shadow_ = new QToolButton(this);
    shadow_->setIcon(QIcon::fromTheme("go-next"));
    if (shadow_->icon().isNull()) shadow_->setText(QStringLiteral("→"));
    shadow_->setAutoRaise(true);
    shadow_->setToolTip(knownText("Add the selected domains to the shadow list and erase them from history"));
    shadow_->setAccessibleName(knownText("Shadow selected domains"));
    shadow_->setAccessibleDescription(shadow_->toolTip());
    buttons->addWidget(reload_);
    buttons->addStretch();
    buttons->addWidget(erase_);
    buttons->addStretch();
    buttons->addWidget(shadow_);
    layout->addLayout(buttons);

    auto* footnote =
        new QLabel(knownText("Domains listed above are the ones recorded in Kestovar's persistent history. "
                             "Newly browsed domains may require up to 1 minute to be available on refresh."),
                   this);
    footnote->setWordWrap(true);
    footnote->setTextFormat(Qt::PlainText);
    useSecondaryText(footnote);
    QFont small = footnote->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    footnote->setFont(small);
    footnote->setMinimumHeight(40);
    footnote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(footnote);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, &KnownDomainsView::selectionChanged);
    // Collapsing or expanding a parent changes which selected rows are visible without changing
    // the selection itself, so the buttons must be checked here too.
    connect(list_, &QTreeWidget::itemExpanded, this, &KnownDomainsView::selectionChanged);
    connect(list_, &QTreeWidget::itemCollapsed, this, &KnownDomainsView::selectionChanged);
    connect(reload_, &QToolButton::clicked, this, [this] { model_->refresh(); });
    connect(erase_, &QPushButton::clicked, this, &KnownDomainsView::confirmErase);
    connect(shadow_, &QToolButton::clicked, this, &KnownDomainsView::confirmShadow);

    // The model sets groupedDomains after allDomains, so listening to the groups alone is enough:
    // the entries that an erasure looks up are already in place.
    subscriptions_.push_back(model_->groupedDomains.publisher().sink([this](const auto&) { rebuild(); }));
    subscriptions_.push_back(model_->isQuerying.publisher().sink([this](bool querying) {
        busy_->setAnimating(querying);
        busy_->setVisible(querying);
    }));
    subscriptions_.push_back(
        model_->erasureFailure.publisher().sink([this](const std::optional<std::string>& why) {
            failure_->setVisible(why.has_value());
            if (why)
                failure_->setText(QString::fromStdString(localized("The domains could not be erased: ",
                                                                   "Privacy pane erase failure")) +
                                  QString::fromStdString(*why));
        }));
    // A new search starts with nothing selected.
    subscriptions_.push_back(searchText_.publisher().sink([this](const std::string&) {
        // Must come before rebuild, which would otherwise carry the selection over to the rows
        // that still match.
        list_->clearSelection();
        rebuild();
    }));
    // Gives the buttons their first state; with nothing selected both are disabled.
    selectionChanged();
}

KnownDomainsView::~KnownDomainsView() {
    // The sinks capture this and use the child widgets, so they must end before the members and
    // the children are destroyed.
    subscriptions_.clear();
}

void KnownDomainsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show event schedules a load, so returning to the pane also brings the list up to date.
    std::weak_ptr<DomainsPrivacyDataModel> weakModel = model_;
    // Asks the model even when the list has gone since: it only loads.
    DispatchQueue::main()->asyncAfter(loadDelay, [weakModel] {
        if (auto model = weakModel.lock()) model->refresh();
    });
}

void KnownDomainsView::rebuild() {
    if (!list_) return;
    // Read before clear(), which deletes the items. Selected rows under a collapsed parent are not
    // included and so come back unselected.
    const auto selected = visibleSelection();
    // Remembers expanded base entries by name. Only the rows directly under a header are looked
    // at, as sub-domains have no children. The names come from the tree as it stands, so an entry
    // that a search has filtered out comes back collapsed.
    std::set<std::string> expanded;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        auto* group = list_->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j)
            if (group->child(j)->isExpanded())
                expanded.insert(group->child(j)->data(0, kKnownRowName).toString().toStdString());
    }
    const int scrolled = list_->verticalScrollBar()->value();
    // Keeps selectionChanged from running on a half-filled tree at each step. The block lasts to
    // the end of the method, hence the direct call in the last line.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const auto& group : DomainTrees::filtered(model_->groupedDomains.get(), searchText_.get())) {
        auto* header = new QTreeWidgetItem();
        // The letter in upper case; digits and "?" as they are.
        header->setText(0, QString::fromStdString(group.name).toUpper());
        header->setFlags(Qt::ItemIsEnabled);
        QFont bold = header->font(0);
        bold.setBold(true);
        header->setFont(0, bold);
        // The header must be in the tree before setExpanded is called below; on an item without a
        // tree it has no effect.
        list_->addTopLevelItem(header);
        for (const auto& domain : group.domains) header->addChild(knownRow(domain));
        header->setExpanded(true);
        for (int j = 0; j < header->childCount(); ++j) {
            auto* row = header->child(j);
            if (expanded.count(row->data(0, kKnownRowName).toString().toStdString())) row->setExpanded(true);
        }
    }
    // Rows still listed stay selected across a reload.
    QTreeWidgetItemIterator it(list_);
    // The flag is tested first because knownRowId has no meaning for a header. Matching by kind
    // and name keeps a base row from taking over the selection of a sub-domain with the same name.
    for (; *it; ++it)
        if (((*it)->flags() & Qt::ItemIsSelectable) && selected.count(knownRowId(*it)))
            (*it)->setSelected(true);
    // A reload keeps the user's place in the list.
    list_->verticalScrollBar()->setValue(scrolled);
    selectionChanged();
}

// The rows an action applies to. If api.example.com is selected and example.com is then collapsed,
// the row stays selected in the tree but is missing here, and with nothing else selected both
// buttons go disabled.
DomainSelection KnownDomainsView::visibleSelection() const {
    DomainSelection selection;
    for (auto* item : list_->selectedItems())
        if ((item->flags() & Qt::ItemIsSelectable) && knownRowVisible(item))
            selection.insert(knownRowId(item));
    return selection;
}

// Tests the same set that the confirm methods use, so a button is enabled only when its action has
// rows to work on.
void KnownDomainsView::selectionChanged() {
    const bool any = !visibleSelection().empty();
    erase_->setEnabled(any);
    shadow_->setEnabled(any);
}

void KnownDomainsView::confirmErase() {
    // Taken before the question is asked, so the answer applies to the rows the user saw, even if
    // a reload changes the list in between. Rows gone from the model's list by then are passed
    // over.
    const auto selection = visibleSelection();
    if (selection.empty()) return;
    // Becomes null if the view is destroyed while the question is open; the callback then does
    // nothing.
    QPointer<KnownDomainsView> self(this);
    PrivacyConfirmation::ask(
        this, localized("Erase the history of the selected domains?", "Privacy pane erase confirmation"),
        localized("Their traffic stays in the history under \"Others\"; their names are removed for good.",
                  "Privacy pane erase confirmation detail"),
        localized("Erase", "Privacy pane erase confirmation button"), [self, selection] {
            if (!self) return;
            self->model_->eraseDomains(selection);
            // The rows stay listed until the model publishes again. Without this, a row left after
            // a failed erasure would come back selected.
            self->list_->clearSelection();
        });
}

// Runs like confirmErase, with the selection fixed before the question.
void KnownDomainsView::confirmShadow() {
    const auto selection = visibleSelection();
    if (selection.empty()) return;
    QPointer<KnownDomainsView> self(this);
    PrivacyConfirmation::ask(
        this, localized("Shadow the selected domains?", "Privacy pane shadow confirmation"),
        localized(
            "They are erased from the history and hidden in the interface from now on; their traffic counts "
            "as \"Others\".",
            "Privacy pane shadow confirmation detail"),
        localized("Shadow", "Privacy pane shadow confirmation button"), [self, selection] {
            if (!self) return;
            // The one selection serves both steps: the model erases these rows and adds their
            // names to the shadowed list.
            self->model_->addShadowedDomains(selection);
            self->list_->clearSelection();
        });
}

}  // namespace kestovar::ui
