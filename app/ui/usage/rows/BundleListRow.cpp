/*
 * Keeps one row widget in step with a PresentationBundle. The constructor builds the child widgets
 * once and subscribes to the bundle and the shared status; a notification only schedules
 * refresh(), which reads the current values again and writes them into the widgets. User input
 * runs the other way: a click on the box is handed to the model queue, and the box follows the
 * model when a later refresh() reads it. A row made without a bundle keeps its widgets but is
 * never filled.
 */
#include "app/ui/usage/rows/BundleListRow.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/TextDirection.h"
#include "app/ui/frame/base/UserToggle.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/IconImage.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "app/ui/usage/rows/RowLogic.h"

namespace kestovar::ui {
namespace {

// Plain text format stops Qt from detecting markup in the string and rendering it as rich text.
QLabel* bundleRowPlainLabel(double points, bool secondary, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(platformFont(points));
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
        label->setPalette(palette);
    }
    return label;
}

}  // namespace

// The arguments are moved into the members, so the body has to use context_ and bundle_, never the
// parameters.
BundleListRow::BundleListRow(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), bundle_(std::move(bundle)), scheduler_(this, [this] { refresh(); }) {
    setFixedHeight(platformLength(kRowHeight + 4));
    // Copied once, so uniqueKey() stays the same for the row's life; it is empty without a bundle.
    uniqueKey_ = bundle_ ? bundle_->uniqueKey() : std::string();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);

    checkBox_ = new QCheckBox(this);
    onUserToggle(checkBox_, this, [this](bool checked) { checkBoxClicked(checked); });
    layout->addWidget(checkBox_);
    icon_ = new AppIconView(kIconSide, this);
    layout->addWidget(icon_);

    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    name_ = new ElidedLabel(this);
    name_->setFont(platformFont(12));
    column->addWidget(name_);
    identifier_ = new ElidedLabel(this);
    identifier_->setFont(platformFont(10));
    identifier_->setSecondary(true);
    column->addWidget(identifier_);
    lastActivity_ = bundleRowPlainLabel(10, true, this);
    column->addWidget(lastActivity_);
    // Stretch 1 gives the spare width to the names; the totals column is added without stretch.
    layout->addLayout(column, 1);

    auto* totals = new QVBoxLayout();
    totals->setSpacing(0);
    total_ = bundleRowPlainLabel(11, false, this);
    total_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totals->addWidget(total_);
    localTotal_ = bundleRowPlainLabel(10, true, this);
    localTotal_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totals->addWidget(localTotal_);
    layout->addLayout(totals);

    details_ = makeChevronButton(ChevronDirection::forward, this);
    details_->setFixedSize(16, 26);
    details_->setAccessibleName(tr("Details"));
    details_->setAccessibleDescription(tr("Application details"));
    connect(details_, &QToolButton::clicked, this, [this] {
        if (bundle_) emit detailsRequested(bundle_);
    });
    layout->addWidget(details_);

    // The publishers carry different value types, so the lambda is generic and ignores the value.
    // refresh() reads the state itself.
    auto schedule = [this](const auto&) { scheduler_.schedule(); };
    if (bundle_) {
        bundle_->objectWillChange().sink(schedule).store(subscriptions_);
        bundle_->enabledPublisher().sink(schedule).store(subscriptions_);
    }
    if (context_.status) {
        context_.status->activationStatus().publisher().sink(schedule).store(subscriptions_);
        context_.status->sessionStatus().publisher().sink(schedule).store(subscriptions_);
        context_.status->showLocalTraffic().publisher().sink(schedule).store(subscriptions_);
    }
    // Fills the row at once instead of waiting for a first notification.
    refresh();
}

// The sinks capture this and use scheduler_, so they are released while the row's members still
// exist.
BundleListRow::~BundleListRow() { subscriptions_.clear(); }

// refresh() hides the label without clearing it, so the visibility test keeps an old text from
// being returned. isVisibleTo() also works while the row itself is not on screen, where
// isVisible() would be false.
QString BundleListRow::lastActivityText() const { return lastActivity_->isVisibleTo(this) ? lastActivity_->text() : QString(); }
QString BundleListRow::totalText() const { return total_->accessibleName(); }
QString BundleListRow::localTotalText() const { return localTotal_->isVisibleTo(this) ? localTotal_->accessibleName() : QString(); }

// Can run at any time and any number of times, since it derives every widget's state from the
// model and keeps none of its own. Without a status object the row behaves as if filtering,
// lockdown and local traffic were all off.
void BundleListRow::refresh() {
    if (!bundle_) return;
    const auto& status = context_.status;
    const bool globalFilter = status && status->activationStatus().get().globalFilter;
    const bool enabled = bundle_->enabled();
    const QString name = QString::fromStdString(bundle_->displayName());
    checkBox_->setVisible(globalFilter);
    showChecked(checkBox_, enabled);
    // The model keeps a toggle made in lockdown and sends it afterwards: on this
    // page, outside the locked list, the box takes none while the session is locked down.
    const bool lockdown = status && status->sessionStatus().get().filterMode == FilterMode::lockdown;
    // A hidden bundle's box stays disabled in any filter mode.
    checkBox_->setEnabled(!bundle_->hidden() && !lockdown);
    checkBox_->setAccessibleName(name);
    checkBox_->setToolTip(tr(allowToggleTooltip(enabled).c_str()));
    // The first argument joins both inputs of the image, icon and name, so a change of either
    // changes that string. The lambda captures the local name by reference and must not be called
    // after refresh() returns.
    icon_->setIcon(QString::fromStdString(bundle_->icon()) + '\n' + name, bundleRowIconAppearance(globalFilter, enabled),
                   [&] { return rowIconImage(bundle_->icon(), name.toStdString(), kIconSide); });
    name_->setText(name);
    identifier_->setText(
        QString::fromStdString(bundleSubtitle(bundle_->identifier(), bundle_->sortedChildBundles().size())));
    setAccessibleName(name);
    details_->setAccessibleName(tr("Details of %1").arg(name));
    // Zero or less means there is no activity to show, and the label is hidden.
    const double lastActivity = bundle_->statistics().total().value.lastActivity;
    lastActivity_->setVisible(lastActivity > 0);
    if (lastActivity > 0 && status)
        lastActivity_->setText(QString::fromStdString(status->relativeTimeText(Date::sinceReferenceDate(lastActivity))));
    setLeftToRightText(total_, QString::fromStdString(formattedBytes(bundle_->displayedTotalBytes())));
    localTotal_->setVisible(status && status->showLocalTraffic().get());
    // Written even while the label is hidden, so the amount is current when local traffic is
    // switched on.
    setLeftToRightText(localTotal_, QString::fromStdString(formattedBytes(bundle_->totalLocalBytes())));
}

// The click is a request, so the box first goes back to the model's value. For an enabled bundle
// that the user unticks, checked is false: the box shows ticked again, setEnabledByUser(false)
// goes to the model queue, and toggledByUser(false) reports the requested value, not a confirmed
// one. Without a bundle, !checked is the state before the click.
void BundleListRow::checkBoxClicked(bool checked) {
    showChecked(checkBox_, bundle_ ? bundle_->enabled() : !checked);
    if (!bundle_) return;
    // The closure holds its own shared pointer and not this, so it stays valid if the row is
    // destroyed first.
    auto bundle = bundle_;
    runOnModelQueue(context_, [bundle, checked] { bundle->setEnabledByUser(checked); });
    emit toggledByUser(checked);
}

// The menu is a child of the row and has no actions without a bundle. A caller that does not
// delete it leaves it alive until the row goes.
QMenu* BundleListRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    if (bundle_) addRevealAction(*menu, context_, *bundle_);
    return menu;
}

void BundleListRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An empty menu is never shown and so never closes, which means WA_DeleteOnClose would not
    // free it.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // popup() returns at once, so the menu has to outlive this function and is deleted on close.
    menu->popup(event->globalPos());
}

}  // namespace kestovar::ui
