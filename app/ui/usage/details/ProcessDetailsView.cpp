/*
 * Shows one process and its flows, and moves the page to a new process object when the model
 * replaces the old one. Each periodic pass first adopts such a replacement, then asks the model to
 * update it, then redraws, so the later steps already work on the new object. refresh() fills the
 * labels, switches between notice and list, and hands the flows to the column.
 */
#include "app/ui/usage/details/ProcessDetailsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/PresentationFlow.h"
#include "app/ui/usage/details/LazyRowColumn.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"

namespace kestovar::ui {

ProcessDetailsView::ProcessDetailsView(UsageViewContext context, std::shared_ptr<PresentationProcess> process,
                                       QWidget* parent)
    : DetailsPageView(std::move(context), 20, parent), process_(std::move(process)) {
    QVBoxLayout* page = pageLayout();
    QHBoxLayout* header = headerLayout();
    auto* titles = new QVBoxLayout();
    auto [name, path] = addTitleLabels(titles, this);
    name_ = name;
    path_ = path;
    header->addLayout(titles, 1);

    notice_ = new QLabel(tr("Process details cannot be viewed in Private mode"), this);
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setContentsMargins(16, 0, 16, 0);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    notice_->setPalette(palette);
    page->addWidget(notice_, 1);

    auto* content = new QWidget();
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(4, 0, 4, 0);
    list->setSpacing(0);
    flows_ = new LazyRowColumn(content);
    flows_->setContentsMargins(8, 0, 8, 0);
    list->addWidget(flows_);
    list->addStretch(1);
    scroll_ = addScrollArea(content);
    flows_->followScrollArea(scroll_);

    watchItem(process_);
    if (context_.status) refreshOn(context_.status->privateMode().publisher());
    refresh();
}

void ProcessDetailsView::refreshPeriodically() {
    followReplacedProcess();
    refreshPresentedProcess();
    refresh();
}

void ProcessDetailsView::presentItem() {
    // The task holds its own copy of the pointer, so the process outlives a page that closes or
    // switches to another process before the queue gets to it.
    if (auto process = process_) runOnModelQueue(context_, [process] { process->present(); });
}

// The model refreshes a presented bundle every 2 s by itself, a presented
// process only when asked: the page asks, without presenting it anew each time.
void ProcessDetailsView::refreshPresentedProcess() {
    auto process = process_;
    if (!process) return;
    QPointer<ProcessDetailsView> guard(this);
    runOnModelQueue(context_, [guard, process] {
        auto model = process->model();
        // Only a process the model still presents is synchronized. If another item has taken its
        // place, the page presents its own again, provided the page still exists; presentItem()
        // reads process_ then, which may be newer than the captured one.
        if (model && model->currentPresentedItem() == AppTreeItem::process(process))
            model->synchronizeVisibleItems(true);
        else if (guard)
            guard->presentItem();
    });
}

void ProcessDetailsView::followReplacedProcess() {
    // A whole new model from the filter replaces every node: go on with the
    // process now under the same pid, when it runs the same program.
    const auto& model = context_.status ? context_.status->presentationModel() : nullptr;
    if (!model || !process_) return;
    auto found = model->processMap.find(process_->pid());
    // A pid alone does not identify a program, as the system reuses it: if pid 500 now belongs to
    // a different path, the page stays on the old process. The same object means nothing was
    // replaced.
    if (found == model->processMap.end() || found->second == process_ || found->second->path() != process_->path())
        return;
    auto replacement = std::dynamic_pointer_cast<PresentationProcess>(found->second);
    if (!replacement) return;
    process_ = std::move(replacement);
    watchItem(process_);
    presentItem();
}

ProcessDetailsView::~ProcessDetailsView() = default;

// Asks whether the notice would show if the page did, so the answer holds even while the page
// itself is off screen.
bool ProcessDetailsView::privateNoticeShown() const { return notice_->isVisibleTo(this); }

void ProcessDetailsView::refresh() {
    if (!process_) return;
    name_->setText(QString::fromStdString(process_->name()));
    path_->setText(QString::fromStdString(process_->path()));
    setAccessibleName(tr("Details of %1").arg(QString::fromStdString(process_->name())));
    const bool privateMode = context_.status && context_.status->privateMode().get();
    notice_->setVisible(privateMode);
    scroll_->setVisible(!privateMode);
    std::vector<LazyRowColumn::Entry> entries;
    // In private mode no flow row is kept: none may hold a domain name.
    if (!privateMode) {
        for (const auto& flow : process_->sortedFlows()) {
            // The lambda's copy of the flow keeps it alive as long as its entry, since the row may
            // be made much later, and keeps the address used as identity from passing to a new
            // flow.
            entries.push_back({flow->identifier().uuidString(), flow.get(), [this, flow] {
                                   auto* row = new FlowListRow(context_, flow);
                                   row->setContentsMargins(12, 0, 12, 0);
                                   return static_cast<QWidget*>(row);
                               }});
        }
    }
    flows_->setEntries(std::move(entries));
    // Comes after setEntries(), so rows of vanished flows are not refreshed. The cast holds
    // because the lambda above makes nothing but FlowListRow.
    for (QWidget* row : flows_->rows()) static_cast<FlowListRow*>(row)->refresh();
}

std::shared_ptr<WidgetPage> makeProcessDetailsPage(const UsageViewContext& context,
                                                   std::shared_ptr<PresentationProcess> process) {
    return makeDetailsPageFor<ProcessDetailsView>(context, std::move(process));
}

void openProcessDetails(const UsageViewContext& context, std::shared_ptr<PresentationProcess> process) {
    pushDetailsPageFor<ProcessDetailsView>(context, std::move(process));
}

}  // namespace kestovar::ui
