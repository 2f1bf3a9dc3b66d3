/*
 * Lists the shadowed domains with a search field and lets the user delete selected ones or give up
 * a saved list that cannot be read. The model holds the data: user actions call it, and its
 * published changes come back through sinks that rebuild the rows or show the warning. Searching
 * only hides rows, so selection and visibility are separate, and deletion works on rows that have
 * both.
 */
#include "app/ui/preferences/privacy/ShadowedDomainsView.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <set>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/preferences/privacy/PrivacyConfirmation.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

namespace {
QString shadowedText(const char* text) {
    return QString::fromStdString(localized(text));
}
}  // namespace

ShadowedDomainsView::ShadowedDomainsView(std::shared_ptr<DomainsPrivacyDataModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The field is bound to searchText_, whose sink below runs the filter.
    search_ = new SearchBar(Binding<std::string>::to(searchText_), Binding<bool>::to(searchVisible_), true,
                            true, -8, 15, this);
    search_->field()->setAccessibleName(shadowedText("Search shadowed domains"));
    // Reachable by Tab: the pane is used by keyboard alone.
    search_->field()->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(search_);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAccessibleName(shadowedText("Shadowed domains"));
    list_->setUniformItemSizes(true);
    layout->addWidget(list_, 1);

    unreadable_ =
        new QLabel(shadowedText("The saved list of shadowed domains cannot be read: the key that opens it "
                                "is lost. Domains you shadow now are kept for this session only until you "
                                "forget the old list."),
                   this);
    unreadable_->setTextFormat(Qt::PlainText);
    unreadable_->setWordWrap(true);
    unreadable_->hide();
    layout->addWidget(unreadable_);

    auto* buttons = new QHBoxLayout();
    delete_ = new QPushButton(shadowedText("Delete"), this);
    // In a dialog, Return would press a focused auto-default button; this keeps Return from
    // deleting.
    delete_->setAutoDefault(false);
    delete_->setAccessibleDescription(shadowedText("Remove the selected domains from the shadow list"));
    forget_ = new QPushButton(shadowedText("Forget Unreadable List…"), this);
    forget_->setAutoDefault(false);
    forget_->hide();
    buttons->addWidget(delete_);
    buttons->addStretch();
    buttons->addWidget(forget_);
    layout->addLayout(buttons);

    auto* footnote =
        new QLabel(shadowedText("Shadowed domains are permanently hidden in the interface and their "
                                "traffic is coalesced as 'Others' only."),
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

    connect(list_, &QListWidget::itemSelectionChanged, this, &ShadowedDomainsView::selectionChanged);
    connect(delete_, &QPushButton::clicked, this, [this] {
        // Names are copied out first, since a change of the model's list destroys the items.
        const auto names = visibleSelection();
        if (names.empty()) return;
        model_->deleteShadowedDomains(names);
        // This also deselects selected rows that the search hides, although they were not deleted.
        // With a.example and b.example selected and "a." searched, a.example is deleted while
        // b.example stays in the list, unselected.
        list_->clearSelection();
    });
    connect(forget_, &QPushButton::clicked, this, &ShadowedDomainsView::confirmForget);

    // A sink receives the current value on subscribing, so these come last: rebuild() already
    // needs list_ and delete_.
    subscriptions_.push_back(model_->shadowedDomains.publisher().sink([this](const auto&) { rebuild(); }));
    subscriptions_.push_back(model_->shadowedListUnreadable.publisher().sink([this](bool unreadable) {
        unreadable_->setVisible(unreadable);
        forget_->setVisible(unreadable);
    }));
    // The selection stays across searches; what the search hides is not acted on.
    subscriptions_.push_back(searchText_.publisher().sink([this](const std::string&) { applyFilter(); }));
}

ShadowedDomainsView::~ShadowedDomainsView() {
    // The sinks use this view and its child widgets, so they go before either is torn down.
    subscriptions_.clear();
}

void ShadowedDomainsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    std::weak_ptr<DomainsPrivacyDataModel> weakModel = model_;
    // Each showing of the view schedules a load. The callback holds the model weakly and leaves
    // the view alone, so closing the pane within the delay does no harm.
    DispatchQueue::main()->asyncAfter(loadDelay, [weakModel] {
        if (auto model = weakModel.lock()) model->getShadowedDomains();
    });
}

// Replaces all rows and carries the selection over by name, because clear() destroys the items
// themselves. If a and b were selected and the new list is b and c, only b is selected afterwards.
void ShadowedDomainsView::rebuild() {
    std::set<QString> selected;
    for (auto* item : list_->selectedItems()) selected.insert(item->text());
    // Without the block, clearing and reselecting would call selectionChanged() on a half-filled
    // list. applyFilter() calls it directly at the end, so the Delete button is still brought up
    // to date.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const auto& domain : model_->shadowedDomains.get()) {
        // Plain text: a name never becomes markup.
        auto* item = new QListWidgetItem(QString::fromStdString(domain), list_);
        if (selected.count(item->text())) item->setSelected(true);
    }
    applyFilter();
}

void ShadowedDomainsView::applyFilter() {
    const QString text = QString::fromStdString(searchText_.get());
    for (int i = 0; i < list_->count(); ++i) {
        auto* item = list_->item(i);
        // An empty search shows every row. Otherwise the text may occur anywhere in the name, with
        // case counting: "ample" keeps example.org, "Ample" hides it.
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseSensitive));
    }
    // Hiding a row leaves it selected and emits no selection change, yet it can empty the visible
    // selection, so the Delete button is updated here.
    selectionChanged();
}

// Walks the rows in list order and returns copies of the names, which stay valid after the items
// are gone.
std::vector<std::string> ShadowedDomainsView::visibleSelection() const {
    std::vector<std::string> names;
    for (int i = 0; i < list_->count(); ++i) {
        const auto* item = list_->item(i);
        if (item->isSelected() && !item->isHidden()) names.push_back(item->text().toStdString());
    }
    return names;
}

void ShadowedDomainsView::selectionChanged() {
    delete_->setEnabled(!visibleSelection().empty());
}

void ShadowedDomainsView::confirmForget() {
    // The sheet belongs to the window, not to this view, and is answered later; the QPointer turns
    // null if the view is destroyed in the meantime, and the confirmation then does nothing.
    QPointer<ShadowedDomainsView> self(this);
    PrivacyConfirmation::ask(
        this,
        localized("Forget the unreadable list of shadowed domains?", "Privacy pane forget confirmation"),
        localized(
            "The domains it held cannot be recovered without its key; they are no longer hidden. The domains "
            "shadowed in this session are saved in its place.",
            "Privacy pane forget confirmation detail"),
        localized("Forget", "Privacy pane forget confirmation button"), [self] {
            if (self) self->model_->forgetUnreadableShadowedDomains();
        });
}

}  // namespace kestovar::ui
