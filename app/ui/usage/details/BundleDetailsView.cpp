/*
 * Builds the page's widgets once and from then on only refills them. refresh() writes the bundle's
 * names, icon and totals into the header and hands each of the four sections a list of keyed
 * entries, from which the section reuses or makes rows. A change of the bundle or of two settings
 * schedules a refresh through the base class, whose timer also calls refreshPeriodically(), which
 * moves the page to a replaced bundle before reading it. Rows of child bundles and processes push
 * further details pages, and the functions at the end make such pages or connect list rows to
 * them.
 */
#include "app/ui/usage/details/BundleDetailsView.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/model/PresentationDomain.h"
#include "app/model/PresentationProcess.h"
#include "app/model/qt/CachedIconProvider.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/TextDirection.h"
#include "app/ui/usage/details/DetailsSection.h"
#include "app/ui/usage/details/ProcessDetailsView.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/IconImage.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "app/ui/usage/rows/RowLogic.h"

namespace kestovar::ui {
namespace {

constexpr int kBundleDetailsIconSide = 48;

QLabel* bundleDetailsLabel(double points, bool bold, bool secondary, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel's default format would render text that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(platformFont(points, bold));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
        label->setPalette(palette);
    }
    return label;
}

// Asks the details icon provider first and takes its image only if something in it can be seen. A
// bundle without an icon key, or with a blank image, falls back to the row icon, which is also
// given the name.
QImage bundleDetailsIcon(const PresentationBundle& bundle, const std::string& name) {
    if (!bundle.icon().empty()) {
        QImage image = CachedIconProvider::detailsIconProvider().icon(QString::fromStdString(bundle.icon()), false);
        if (hasVisiblePixels(image)) return image;
    }
    return rowIconImage(bundle.icon(), name, kBundleDetailsIconSide);
}

}  // namespace

// Both arguments are moved away in the initializer list, so the body must use context_ and
// bundle_, not the parameters.
BundleDetailsView::BundleDetailsView(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle,
                                     QWidget* parent)
    : DetailsPageView(std::move(context), 16, parent), bundle_(std::move(bundle)) {
    QHBoxLayout* header = headerLayout();
    icon_ = new AppIconView(kBundleDetailsIconSide, this);
    // The icon and the title column hand their events to eventFilter(), which opens the context
    // menu for both.
    icon_->installEventFilter(this);
    header->addWidget(icon_);

    titleColumn_ = new QWidget(this);
    titleColumn_->setMaximumHeight(48);
    titleColumn_->installEventFilter(this);
    auto* titles = new QVBoxLayout(titleColumn_);
    titles->setContentsMargins(0, 0, 0, 0);
    auto [name, identifier] = addTitleLabels(titles, titleColumn_);
    name_ = name;
    identifier_ = identifier;
    // The stretch gives the titles all spare width, and the totals keep to what their text needs.
    header->addWidget(titleColumn_, 1);

    auto* totals = new QVBoxLayout();
    totals->setSpacing(0);
    total_ = bundleDetailsLabel(14, true, false, this);
    totals->addWidget(total_);
    localTotal_ = bundleDetailsLabel(10, false, true, this);
    totals->addWidget(localTotal_);
    header->addLayout(totals);

    // Made without a parent because the scroll area takes ownership of it in addScrollArea().
    auto* content = new QWidget();
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    remote_ = new DetailsSection(tr("Top remote domains"), content);
    local_ = new DetailsSection(tr("Top local domains"), content);
    bundles_ = new DetailsSection(tr("Bundles"), content);
    processes_ = new DetailsSection(tr("Processes"), content);
    for (auto* section : {remote_, local_, bundles_, processes_}) sections->addWidget(section);
    // Takes up the height left over, so that a few short sections stay packed at the top instead
    // of spreading out.
    sections->addStretch(1);
    addScrollArea(content);

    watchItem(bundle_);
    if (context_.status) {
        refreshOn(context_.status->showLocalTraffic().publisher());
        refreshOn(context_.status->privateMode().publisher());
    }
    // Fills the page before it is first shown. It must come last, since refresh() uses every label
    // and section made above.
    refresh();
}

// The closure holds its own reference, so the bundle lives until the call has run even if the page
// moves to another bundle or is deleted meanwhile.
void BundleDetailsView::presentItem() {
    if (auto bundle = bundle_) runOnModelQueue(context_, [bundle] { bundle->present(); });
}

// Following comes first, so the same tick already reads the new node.
void BundleDetailsView::refreshPeriodically() {
    followReplacedBundle();
    refresh();
}

void BundleDetailsView::followReplacedBundle() {
    // A whole new model from the filter (after a reconnection) replaces every
    // node: the page goes on with the node now under the same key.
    const auto& model = context_.status ? context_.status->presentationModel() : nullptr;
    if (!model || !bundle_) return;
    auto found = model->bundleMap.find(bundle_->uniqueKey());
    // A key that is gone from the model leaves the page on its last bundle, still showing what it
    // held.
    if (found == model->bundleMap.end() || found->second == bundle_) return;
    bundle_ = found->second;
    // The subscription and the presentation belong to the old node, so both are renewed. Otherwise
    // changes of the new one would show only at the next tick.
    watchItem(bundle_);
    presentItem();
}

BundleDetailsView::~BundleDetailsView() = default;

QString BundleDetailsView::totalText() const { return total_->accessibleName(); }
QString BundleDetailsView::localTotalText() const {
    // isVisibleTo() ignores whether the page itself is on screen, so a page not yet shown reports
    // its local total too.
    return localTotal_->isVisibleTo(this) ? localTotal_->text() : QString();
}

void BundleDetailsView::refresh() {
    if (!bundle_) return;
    const std::string name = bundle_->localizedDisplayName().empty() ? bundle_->displayName()
                                                                     : bundle_->localizedDisplayName();
    name_->setText(QString::fromStdString(name));
    identifier_->setText(
        QString::fromStdString(bundleSubtitle(bundle_->identifier(), bundle_->sortedChildBundles().size())));
    // The key joins icon and name because the fallback image may depend on both: an empty icon and
    // the name "Mail" give a newline followed by "Mail". The closure refers to locals and must not
    // be kept beyond this call.
    icon_->setIcon(QString::fromStdString(bundle_->icon() + "\n" + name), IconAppearance{},
                   [&] { return bundleDetailsIcon(*bundle_, name); });
    setLeftToRightText(total_, QString::fromStdString(formattedBytes(bundle_->displayedTotalBytes())));
    setLeftToRightText(localTotal_, QString::fromStdString(formattedBytes(bundle_->totalLocalBytes())));
    localTotal_->setVisible(context_.status && context_.status->showLocalTraffic().get());
    setAccessibleName(tr("Details of %1").arg(QString::fromStdString(name)));

    // The raw pointer only tells items apart. The factory holds the shared pointer, which keeps
    // the domain alive until the section has decided whether it needs a new row.
    auto domainEntries = [this](const std::vector<std::shared_ptr<PresentationDomain>>& domains) {
        std::vector<DetailsSection::Entry> entries;
        for (const auto& domain : domains) {
            entries.push_back({domain->id(), domain.get(), [this, domain] {
                                   return static_cast<QWidget*>(new DomainListRow(context_, domain));
                               }});
        }
        return entries;
    };
    remote_->setEntries(domainEntries(bundle_->remoteStatistics()));
    local_->setEntries(domainEntries(bundle_->localStatistics()));

    std::vector<DetailsSection::Entry> members;
    for (const auto& child : bundle_->sortedChildBundles()) {
        members.push_back({child->uniqueKey(), child.get(), [this, child] {
                               auto* row = new BundleListRow(context_, child);
                               connect(row, &BundleListRow::detailsRequested, this,
                                       [context = context_](std::shared_ptr<PresentationBundle> opened) {
                                           // The slot works on its own copy of the context, and
                                           // the connection ends when either the row or this page
                                           // goes.
                                           openBundleDetails(context, std::move(opened));
                                       });
                               return static_cast<QWidget*>(row);
                           }});
    }
    bundles_->setEntries(members);

    std::vector<DetailsSection::Entry> processes;
    for (const auto& process : bundle_->sortedChildProcesses()) {
        // A pid can be used again: if "412" now stands for another process object, the key matches
        // but the item pointer differs, and the section replaces the row.
        processes.push_back({std::to_string(process->pid()), process.get(), [this, process] {
                                 auto* row = new ProcessListRow(context_, process);
                                 connect(row, &ProcessListRow::detailsRequested, this,
                                         [context = context_](std::shared_ptr<PresentationProcess> opened) {
                                             openProcessDetails(context, std::move(opened));
                                         });
                                 return static_cast<QWidget*>(row);
                             }});
    }
    processes_->setEntries(processes);
    // Rows kept from before read their items again: a full refresh changed them in place.
    for (const DetailsSection* section : {remote_, local_}) {
        // The cast relies on these two sections getting their rows only from domainEntries(). A
        // different row type there has to change this loop as well.
        for (QWidget* row : section->rows()) static_cast<DomainListRow*>(row)->refresh();
    }
    // The same holds here: each cast must match the type its factory above returns.
    for (QWidget* row : bundles_->rows()) static_cast<BundleListRow*>(row)->refresh();
    for (QWidget* row : processes_->rows()) static_cast<ProcessListRow*>(row)->refresh();
}

// The menu is a child of the page, and stays empty when there is no bundle.
QMenu* BundleDetailsView::makeContextMenu() {
    auto* menu = new QMenu(this);
    if (bundle_) addRevealAction(*menu, context_, *bundle_);
    return menu;
}

bool BundleDetailsView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == icon_ || watched == titleColumn_) && event->type() == QEvent::ContextMenu) {
        QMenu* menu = makeContextMenu();
        // Each request builds a new menu. Without this attribute closed menus would pile up until
        // the page is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->actions().isEmpty()) {
            // A menu that never opens never closes either, so the attribute would not free it. The
            // event still counts as handled.
            delete menu;
            return true;
        }
        // popup() returns at once, so the menu has to outlive this function.
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes a null bundle too: refresh() then returns early and leaves the header blank and the
// sections hidden.
std::shared_ptr<WidgetPage> makeBundleDetailsPage(const UsageViewContext& context,
                                                  std::shared_ptr<PresentationBundle> bundle) {
    return makeDetailsPageFor<BundleDetailsView>(context, std::move(bundle));
}

// Without a navigation stack or a bundle nothing is made or pushed.
void openBundleDetails(const UsageViewContext& context, std::shared_ptr<PresentationBundle> bundle) {
    pushDetailsPageFor<BundleDetailsView>(context, std::move(bundle));
}

// The row is sender and receiver, so the connection lasts as long as the row. The context is
// captured by value because the caller's reference may be gone when the signal comes.
void openDetailsOnRequest(RootBundleListRow& row, const UsageViewContext& context) {
    QObject::connect(&row, &RootBundleListRow::detailsRequested, &row,
                     [context](std::shared_ptr<PresentationBundle> bundle) { openBundleDetails(context, std::move(bundle)); });
}

}  // namespace kestovar::ui
