/*
 * Implements three row widgets, for a domain, a flow and a process, on one pattern. Each
 * constructor builds its labels, subscribes to its model object and calls refresh(); later
 * notifications go through scheduler_ back to refresh(), which reads everything again. The domain
 * and flow rows also follow private mode, and replace names and addresses with redacted
 * placeholders while it is on. A row with a null model object stays unfilled, because refresh()
 * returns at once.
 */
#include "app/ui/usage/rows/DetailRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/TextDirection.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/RowLogic.h"
#include "app/ui/usage/rows/TrafficColumn.h"

namespace kestovar::ui {
namespace {

// Without a status object private mode counts as off.
bool detailRowsPrivateMode(const UsageViewContext& context) {
    return context.status && context.status->privateMode().get();
}

QLabel* detailRowsPlainLabel(double points, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(platformFont(points, bold));
    return label;
}

}  // namespace

DomainListRow::DomainListRow(UsageViewContext context, std::shared_ptr<PresentationDomain> domain, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), domain_(std::move(domain)), scheduler_(this, [this] { refresh(); }) {
    setFixedHeight(platformLength(kRowHeight));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    name_ = new ElidedLabel(this);
    name_->setFont(platformFont(11));
    layout->addWidget(name_, 1);
    traffic_ = new TrafficColumn(true, this);
    layout->addWidget(traffic_);
    auto schedule = [this](const auto&) { scheduler_.schedule(); };
    if (domain_) domain_->objectWillChange().sink(schedule).store(subscriptions_);
    // Switching private mode need not touch the domain object, so the row listens to it
    // separately; otherwise a name already on screen would stay there.
    if (context_.status) context_.status->privateMode().publisher().sink(schedule).store(subscriptions_);
    refresh();
}

// The sinks call into scheduler_ through this, so they go before the members do. The other two
// rows do the same.
DomainListRow::~DomainListRow() { subscriptions_.clear(); }

// The order of the cases matters. A missing or empty name is tested first, because "Others" gives
// nothing away and stays readable in private mode; only a real name reaches the redacted case.
void DomainListRow::refresh() {
    if (!domain_) return;
    const auto& named = domain_->domain();
    if (!named || named->empty()) {
        name_->setRedacted(false);
        name_->setText(tr("Others"));
    } else if (detailRowsPrivateMode(context_)) {
        // Entries booked before private mode keep their names in the model: none is shown.
        name_->setText(tr("Other"));
        name_->setRedacted(true);
    } else {
        name_->setRedacted(false);
        name_->setText(QString::fromStdString(*named));
    }
    traffic_->setBytes(domain_->totalOutput(), domain_->totalInput());
    // Reads back what the branches above have set, so it has to follow them. A redacted row is
    // announced as hidden and not by its placeholder.
    setAccessibleName(name_->redacted() ? tr("Hidden domain") : name_->text());
}

FlowListRow::FlowListRow(UsageViewContext context, std::shared_ptr<PresentationFlow> flow, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), flow_(std::move(flow)), scheduler_(this, [this] { refresh(); }) {
    // A range and not a fixed height, since refresh() can hide the domain line and leave only the
    // address line.
    setMaximumHeight(kMaximumHeight);
    setMinimumHeight(36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    domain_ = new ElidedLabel(this);
    domain_->setFont(platformFont(11));
    column->addWidget(domain_);
    auto* second = new QHBoxLayout();
    second->setSpacing(4);
    address_ = new ElidedLabel(this);
    address_->setFont(platformFont(10));
    address_->setSecondary(true);
    // An IPv6 address and its port keep their order in a right-to-left row.
    address_->setLeftToRight(true);
    second->addWidget(address_, 1);
    status_ = detailRowsPlainLabel(10, this);
    second->addWidget(status_);
    column->addLayout(second);
    layout->addLayout(column, 1);
    traffic_ = new TrafficColumn(false, this);
    layout->addWidget(traffic_);
    auto schedule = [this](const auto&) { scheduler_.schedule(); };
    if (flow_) flow_->objectWillChange().sink(schedule).store(subscriptions_);
    // Needed so that rows already shown are redacted, or named again, when the mode changes.
    if (context_.status) context_.status->privateMode().publisher().sink(schedule).store(subscriptions_);
    refresh();
}

FlowListRow::~FlowListRow() { subscriptions_.clear(); }

QString FlowListRow::statusText() const { return status_->text(); }

// A flow is hidden either because it is shadowed itself or because private mode is on. Its status
// and byte counts are shown in both cases; only the domain and the address are replaced.
void FlowListRow::refresh() {
    if (!flow_) return;
    const bool hidden = flow_->shadowed() || detailRowsPrivateMode(context_);
    if (hidden) {
        domain_->setText(tr("Other"));
        domain_->setRedacted(true);
        // Shown even if the flow has no domain, so hidden rows have the same two lines whether or
        // not a name is known.
        domain_->setVisible(true);
        address_->setText(tr("Address not set"));
        address_->setRedacted(true);
    } else {
        // An earlier refresh may have redacted these labels, so both flags are lifted before real
        // text is set.
        domain_->setRedacted(false);
        address_->setRedacted(false);
        // A flow the filter has not named yet carries an empty domain: no first line either.
        const auto& domain = flow_->domain();
        const bool named = domain && !domain->empty();
        domain_->setVisible(named);
        domain_->setText(named ? QString::fromStdString(*domain) : QString());
        const auto& remote = flow_->remoteEndpoint();
        address_->setText(remote ? QString::fromStdString(remote->hostAndPort()) : QStringLiteral("Address not set"));
        // A long (IPv6) address loses characters in its middle, never its port: the separator and the digits.
        address_->setKeptEnd(remote ? static_cast<int>(std::to_string(remote->port()).size()) + 1 : 0);
    }
    // Both values go into one arg() call, which replaces them in a single pass, so a percent sign
    // in the first cannot be taken for a placeholder. The brackets are in tr() and can be
    // translated.
    status_->setText(QStringLiteral("%1 %2")
                         .arg(QString::fromStdString(flowStatusName(flow_->status())),
                              tr("(%1)").arg(QString::fromStdString(flowTrafficClassName(flow_->connectionClass())))));
    traffic_->setBytes(flow_->uploadBytes(), flow_->downloadBytes());
    // Uses the first line that is showing: the domain if the flow has one, else the address. It
    // relies on the setVisible() call above.
    setAccessibleName(hidden ? tr("Hidden connection") : (domain_->isVisibleTo(this) ? domain_->text() : address_->text()));
}

// The context is stored, but refresh() does not read it: this row shows a number, a path and a
// total, none of which depends on private mode.
ProcessListRow::ProcessListRow(UsageViewContext context, std::shared_ptr<PresentationProcess> process, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), process_(std::move(process)), scheduler_(this, [this] { refresh(); }) {
    setFixedHeight(platformLength(kRowHeight));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    pid_ = detailRowsPlainLabel(11, this, true);
    // Over the path at the leading edge in either direction, never beside the total.
    keepAtLeadingEdge(pid_);
    column->addWidget(pid_);
    path_ = new ElidedLabel(this);
    path_->setFont(platformFont(10));
    path_->setLeftToRight(true);
    column->addWidget(path_);
    layout->addLayout(column, 1);
    // The layout's own spacing is 0, so this is the only gap: 6 between the path and the total,
    // and none before the chevron.
    layout->addSpacing(6);
    total_ = detailRowsPlainLabel(11, this);
    layout->addWidget(total_);
    details_ = makeChevronButton(ChevronDirection::forward, this);
    details_->setFixedSize(16, 26);
    details_->setAccessibleName(tr("Details"));
    details_->setAccessibleDescription(tr("Process details"));
    // Hands out the shared pointer, so a receiver can keep the process alive longer than the row.
    connect(details_, &QToolButton::clicked, this, [this] {
        if (process_) emit detailsRequested(process_);
    });
    layout->addWidget(details_);
    if (process_) process_->objectWillChange().sink([this](bool) { scheduler_.schedule(); }).store(subscriptions_);
    refresh();
}

ProcessListRow::~ProcessListRow() { subscriptions_.clear(); }

QString ProcessListRow::pidText() const { return pid_->text(); }
// refresh() sets the total through setLeftToRightText(), and it is read back from the accessible
// name, not from text().
QString ProcessListRow::totalText() const { return total_->accessibleName(); }

void ProcessListRow::refresh() {
    if (!process_) return;
    pid_->setText(QString::number(process_->pid()));
    path_->setText(QString::fromStdString(process_->path()));
    setLeftToRightText(total_, QString::fromStdString(formattedBytes(process_->totalBytes())));
    // A process without flows has nothing to open.
    details_->setVisible(!process_->sortedFlows().empty());
    setAccessibleName(QString::fromStdString(process_->name()));
    // Processes of one application often share a name: the number tells them apart.
    details_->setAccessibleName(tr("Details of %1 (%2)").arg(QString::fromStdString(process_->name()), pid_->text()));
}

}  // namespace kestovar::ui
