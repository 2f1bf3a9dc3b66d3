#include "app/ui/usage/details/ProcessDetailsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/PresentationFlow.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/details/DetailsPageRefresh.h"
#include "app/ui/usage/details/DetailsSection.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"

namespace kestovar::ui {

ProcessDetailsView::ProcessDetailsView(UsageViewContext context, std::shared_ptr<PresentationProcess> process,
                                       QWidget* parent)
    : QWidget(parent), context_(std::move(context)), process_(std::move(process)), scheduler_(this, [this] { refresh(); }) {
    setAutoFillBackground(true);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 16, 16, 0);
    back_ = makeChevronButton(ChevronDirection::back, this);
    back_->setFixedSize(20, 26);
    back_->setAccessibleName(tr("Back"));
    connect(back_, &QToolButton::clicked, this, [this] {
        if (context_.navigation) context_.navigation->pop();
    });
    header->addWidget(back_);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    name_ = new ElidedLabel(this);
    name_->setFont(platformFont(18, true));
    titles->addWidget(name_);
    path_ = new ElidedLabel(this);
    path_->setFont(platformFont(12));
    path_->setSecondary(true);
    path_->setElideMode(Qt::ElideMiddle);
    titles->addWidget(path_);
    header->addLayout(titles, 1);
    page->addLayout(header);

    notice_ = new QLabel(tr("Process details cannot be viewed in Private mode"), this);
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setContentsMargins(16, 0, 16, 0);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    notice_->setPalette(palette);
    page->addWidget(notice_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(4, 0, 4, 0);
    list->setSpacing(0);
    flows_ = new DetailsSection(QString(), content);
    list->addWidget(flows_);
    list->addStretch(1);
    scroll_->setWidget(content);
    page->addWidget(scroll_, 1);

    auto processRef = process_;
    auto contextRef = context_;
    // Presenting the presented process again refreshes what shows of it in full.
    auto present = [contextRef, processRef] {
        if (processRef) runOnModelQueue(contextRef, [processRef] { processRef->present(); });
    };
    periodic_ = std::make_unique<DetailsPageRefresh>(present, [this, present] {
        present();
        refresh();
    });

    auto schedule = [this](const auto&) { scheduler_.schedule(); };
    if (process_) process_->objectWillChange().sink(schedule).store(subscriptions_);
    if (context_.status) context_.status->privateMode().publisher().sink(schedule).store(subscriptions_);
    refresh();
}

ProcessDetailsView::~ProcessDetailsView() { subscriptions_.clear(); }

bool ProcessDetailsView::privateNoticeShown() const { return notice_->isVisibleTo(this); }

void ProcessDetailsView::refresh() {
    if (!process_) return;
    name_->setText(QString::fromStdString(process_->name()));
    path_->setText(QString::fromStdString(process_->path()));
    setAccessibleName(tr("Details of %1").arg(QString::fromStdString(process_->name())));
    const bool privateMode = context_.status && context_.status->privateMode().get();
    notice_->setVisible(privateMode);
    scroll_->setVisible(!privateMode);
    std::vector<DetailsSection::Entry> entries;
    // In private mode no flow row is kept: none may hold a domain name.
    if (!privateMode) {
        for (const auto& flow : process_->sortedFlows()) {
            entries.push_back({flow->identifier().uuidString(), flow.get(), [this, flow] {
                                   auto* row = new FlowListRow(context_, flow);
                                   row->setContentsMargins(12, 0, 12, 0);
                                   return static_cast<QWidget*>(row);
                               }});
        }
    }
    flows_->setEntries(entries);
    for (QWidget* row : flows_->rows()) static_cast<FlowListRow*>(row)->refresh();
}

void ProcessDetailsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    periodic_->shown();
    refresh();
}

void ProcessDetailsView::hideEvent(QHideEvent* event) {
    periodic_->hidden();
    QWidget::hideEvent(event);
}

std::shared_ptr<WidgetPage> makeProcessDetailsPage(const UsageViewContext& context,
                                                   std::shared_ptr<PresentationProcess> process) {
    return std::make_shared<WidgetPage>(ProcessDetailsView::kViewId,
                                        new ProcessDetailsView(context, std::move(process)));
}

void openProcessDetails(const UsageViewContext& context, std::shared_ptr<PresentationProcess> process) {
    if (!context.navigation || !process) return;
    context.navigation->push(makeProcessDetailsPage(context, std::move(process)));
}

}  // namespace kestovar::ui
