/*
 * Shows one application as a row and keeps it in step with the model. Announcements from the
 * status, the root, the bundle and the screen reader state only schedule a refresh, which then
 * reads the current values itself, so a notification's payload is never relied on. Animation stays
 * off until the row has been on screen for a short delay, and hiding the row ends it. A click on
 * the box is passed to the bundle on the model queue, and the box changes when the bundle's new
 * state comes back.
 */
#include "app/ui/usage/rows/RootBundleListRow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/model/qt/CachedIconProvider.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/UserToggle.h"
#include "app/ui/usage/rows/BandwidthIndicators.h"
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/usage/rows/DynamicProgressBar.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/IconImage.h"
#include "app/ui/usage/rows/RowLogic.h"
#include "app/ui/usage/rows/SlideInSlot.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

// Stops at the first pixel that is not fully transparent; a fully transparent image is scanned to
// its end.
bool hasVisiblePixels(const QImage& image) {
    if (image.isNull()) return false;
    // Without an alpha channel every pixel is opaque, so there is nothing to scan.
    if (!image.hasAlphaChannel()) return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0) return true;
    }
    return false;
}

// The fallback tile is twice the requested side, 76 pixels for a side of 38, and the icon view
// scales it into its square. An image from the provider is returned in the size it came.
QImage rowIconImage(const std::string& iconReference, const std::string& name, int side) {
    if (!iconReference.empty()) {
        // The provider answers an unknown reference with a transparent square.
        QImage image = CachedIconProvider::listIconProvider().icon(QString::fromStdString(iconReference), false);
        if (hasVisiblePixels(image)) return image;
    }
    // A neutral tile with the first letter; drawn the same in both appearances.
    QImage tile(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before the rounded tile
    // leaves its corners unpainted.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hue comes from the name, so rows of the same name get the same colour within a run. The
    // remainder keeps it within 0 to 359, the range fromHsv accepts.
    const size_t hash = std::hash<std::string>{}(name);
    QColor fill = QColor::fromHsv(static_cast<int>(hash % 360), 90, 200);
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, side * 2 - 8, side * 2 - 8), side * 0.4, side * 0.4);
    const QString text = QString::fromStdString(name).trimmed();
    // A name that is empty or only spaces leaves a plain coloured tile.
    if (!text.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(side);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(tile.rect(), Qt::AlignCenter, text.left(1).toUpper());
    }
    return tile;
}

void addRevealAction(QMenu& menu, const UsageViewContext& context, const PresentationBundle& bundle) {
    if (isGroupIdentifier(bundle.identifier()) || bundle.path().empty()) return;
    QAction* action = menu.addAction(QObject::tr("Show in file manager"));
    auto status = context.status;
    // Path and status are captured by value, because the action may be triggered after the bundle
    // reference passed in here has gone.
    const std::string path = bundle.path();
    QObject::connect(action, &QAction::triggered, [status, path] {
        if (status) status->revealInFinder(path);
    });
}

RootBundleListRow::RootBundleListRow(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle,
                                     QWidget* parent)
    : QWidget(parent), context_(std::move(context)), scheduler_(this, [this] { refresh(); }) {
    setFixedHeight(platformLength(kRowHeight));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    checkBox_ = new QCheckBox(this);
    // Reached with Tab, not taken by a click: the row's ring then marks only the keyboard's place.
    checkBox_->setFocusPolicy(Qt::TabFocus);
    // A click, Space and a screen reader's Toggle alike.
    onUserToggle(checkBox_, this, [this](bool checked) { checkBoxClicked(checked); });
    // 5 before the box and 4 below it, inside the slot that animates its coming and going.
    checkSlot_ = new SlideInSlot(checkBox_, 5, 4, this);
    layout->addWidget(checkSlot_);

    icon_ = new AppIconView(kIconSide, this);
    layout->addWidget(icon_);

    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    name_ = new ElidedLabel(this);
    name_->setFont(platformFont(12));
    name_->setAccessibleDescription(tr("Application name"));
    nameLine->addWidget(name_, 1, Qt::AlignBaseline);
    // Created without a bundle; setBundle() at the end of the constructor supplies it.
    indications_ = new BundleIndicationsView(context_, nullptr, this);
    nameLine->addWidget(indications_, 0, Qt::AlignBaseline);
    column->addLayout(nameLine);
    bar_ = new DynamicProgressBar(this);
    column->addWidget(bar_);
    layout->addLayout(column, 1);

    // Concealed rather than hidden while the row is neither hovered nor focused: Tab still reaches it, so a
    // keyboard user opens the details in every mode, with or without the check box.
    details_ = new ChevronButton(ChevronDirection::forward, this);
    details_->setFixedSize(16, 26);
    details_->setFocusPolicy(Qt::TabFocus);
    details_->setAccessibleName(tr("Details"));
    details_->setAccessibleDescription(tr("Application details"));
    connect(details_, &QToolButton::clicked, this, [this] {
        if (bundle_) emit detailsRequested(bundle_);
    });
    layout->addWidget(details_);

    // The signal reports focus changes in the whole application. A move between the box and the
    // chevron leaves the focus inside, so it returns early without a repaint. isAncestorOf() does
    // not count the row itself, only what lies in it.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        const bool inside = now && isAncestorOf(now);
        if (inside == focusInside_) return;
        focusInside_ = inside;
        updateDetailsButton();
        update();
    });

    // Without a status there are no model subscriptions and root_ stays null; refresh() then falls
    // back to its defaults.
    if (context_.status) {
        // The parameter is generic so that one lambda serves publishers of different value types;
        // the value itself is ignored.
        auto schedule = [this](const auto&) { scheduler_.schedule(); };
        const auto& status = *context_.status;
        status.activationStatus().publisher().sink(schedule).store(subscriptions_);
        status.sessionStatus().publisher().sink(schedule).store(subscriptions_);
        status.uiMode().publisher().sink(schedule).store(subscriptions_);
        status.trafficView().publisher().sink(schedule).store(subscriptions_);
        if (const auto& model = status.presentationModel()) {
            // Read only here: the same root gives the scale of the usage bar for the row's whole
            // life, also after setBundle().
            root_ = model->rootBundle();
            if (root_) root_->objectWillChange().sink(schedule).store(subscriptions_);
        }
    }
    UniversalAccess::shared().voiceOverRunningPublisher().sink([this](bool) { scheduler_.schedule(); })
        .store(subscriptions_);
    // Not routed through the scheduler: running animations have to stop at once, not at the next
    // refresh.
    UniversalAccess::shared().reduceMotionPublisher().sink([this](bool reduce) { followReducedMotion(reduce); })
        .store(subscriptions_);
    // Must come last, since it refreshes and so uses every child view created above.
    setBundle(std::move(bundle));
}

RootBundleListRow::~RootBundleListRow() {
    // QWidget's destructor hides the row, which moves the application's focus: by then this is no
    // row any more, and the watch would read one.
    disconnect(focusWatch_);
    // The sinks reach the scheduler and the views through this, so they are dropped while those
    // members still exist.
    bundleSubscriptions_.clear();
    subscriptions_.clear();
}

// Subscriptions to the old bundle go first, so it can no longer schedule refreshes of a row that
// shows another. A null bundle is accepted: the key becomes empty and refresh() returns at once.
void RootBundleListRow::setBundle(std::shared_ptr<PresentationBundle> bundle) {
    bundleSubscriptions_.clear();
    bundle_ = std::move(bundle);
    uniqueKey_ = bundle_ ? bundle_->uniqueKey() : std::string();
    indications_->setBundle(bundle_);
    if (bundle_) {
        auto schedule = [this](const auto&) { scheduler_.schedule(); };
        bundle_->objectWillChange().sink(schedule).store(bundleSubscriptions_);
        bundle_->enabledPublisher().sink(schedule).store(bundleSubscriptions_);
    }
    refresh();
}

void RootBundleListRow::refresh() {
    if (!bundle_) return;
    const auto& status = context_.status;
    // With no status the row behaves as unfiltered, in normal session mode and in the filter view.
    const bool globalFilter = status && status->activationStatus().get().globalFilter;
    const FilterMode sessionMode = status ? status->sessionStatus().get().filterMode : FilterMode::normal;
    const UIMode mode = status ? status->uiMode().get() : UIMode::filter;
    const bool enabled = bundle_->enabled();
    const QString name = QString::fromStdString(bundle_->localizedDisplayName().empty() ? bundle_->displayName()
                                                                                          : bundle_->localizedDisplayName());

    checkSlot_->setShown(globalFilter, motion_ && isVisible());
    showChecked(checkBox_, enabled);
    checkBox_->setEnabled(!bundle_->hidden());
    checkBox_->setToolTip(tr(allowToggleTooltip(enabled).c_str()));
    // The box is named by its application, so a screen reader says what it allows.
    checkBox_->setAccessibleName(name);
    checkBox_->setAccessibleDescription(tr("%1 toggle").arg(name));

    // The key holds the name too, because the fallback tile is drawn from it: a renamed
    // application needs a new tile. The line break keeps the two parts apart, and the image is
    // made only when the key or the look has changed.
    icon_->setIcon(QString::fromStdString(bundle_->icon()) + '\n' + name,
                   rootRowIconAppearance(sessionMode, globalFilter, enabled, mode),
                   [&] { return rowIconImage(bundle_->icon(), name.toStdString(), kIconSide); }, motion_ && isVisible());
    name_->setText(name);
    setAccessibleName(name);
    // Every row has one: a screen reader's list of buttons must say whose details each opens.
    details_->setAccessibleName(tr("Details of %1").arg(name));

    // The bar is relative to the root's top usage: 30 MB against a top of 120 MB fills a quarter.
    // With no root the top is 0, which usageFraction() answers with an empty share.
    const std::int64_t top = root_ ? root_->displayedTopUsage() : 0;
    bar_->setProgress(usageFraction(bundle_->displayedTotalBytes(), top));
    bar_->setTitle(QString::fromStdString(formattedBytes(bundle_->displayedTotalBytes())));
    bar_->setBarEnabled(usageBarInColour(mode, enabled));
    indications_->refresh();
    updateDetailsButton();
}

QToolButton* RootBundleListRow::detailsButton() const { return details_; }
// isVisibleTo() asks about the button relative to the row, so the answer holds even while the row
// itself is off screen.
bool RootBundleListRow::detailsShown() const { return details_->isVisibleTo(this) && !details_->concealed(); }

// Called on hover, on focus changes and from refresh(); the last is how a screen reader starting
// or stopping takes effect here.
void RootBundleListRow::updateDetailsButton() {
    // The pointer's coming and going animate whenever the row is on screen; only reduced motion stops it.
    details_->setConcealed(
        !detailsButtonVisible(hovered_ || focusInside_, UniversalAccess::shared().voiceOverRunning()),
        isVisible() && !UniversalAccess::shared().reduceMotion());
}

// Reached both from the setting's publisher and from the delayed switch in showEvent(). A change
// of the setting before the row has settled therefore leaves motion off. The bar is told through
// setAnimated(); the check box slot and the icon have to be finished by hand.
void RootBundleListRow::followReducedMotion(bool reduce) {
    motion_ = settled_ && !reduce;
    bar_->setAnimated(motion_);
    if (!reduce) return;
    checkSlot_->finish();
    icon_->finish();
}

// The argument is the state the user asked for. With no bundle to ask, the box returns to the
// opposite, which is what it showed before the click.
void RootBundleListRow::checkBoxClicked(bool checked) {
    // The box shows the bundle's state: it follows when the bundle publishes.
    showChecked(checkBox_, bundle_ ? bundle_->enabled() : !checked);
    if (!bundle_) return;
    // The closure holds its own reference, so the change reaches this bundle even if the row is
    // rebound or destroyed first.
    auto bundle = bundle_;
    runOnModelQueue(context_, [bundle, checked] { bundle->setEnabledByUser(checked); });
    emit toggledByUser(checked);
}

void RootBundleListRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    motion_ = false;
    settled_ = false;
    bar_->setAnimated(false);
    // Each show and each hide raises the counter, and the delayed switch acts only if it is
    // unchanged. Shown, hidden and shown again within the delay, the counter goes 1, 2, 3: the
    // first callback carries 1, finds 3 and does nothing. The closure shares ownership of the
    // counter, and the guard covers a row destroyed meanwhile.
    const int appearance = ++*appearance_;
    QPointer<RootBundleListRow> guard(this);
    DispatchQueue::main()->asyncAfter(kAnimationDelay, [guard, appearance, count = appearance_] {
        if (!guard || *count != appearance) return;
        guard->settled_ = true;
        guard->followReducedMotion(UniversalAccess::shared().reduceMotion());
    });
}

void RootBundleListRow::hideEvent(QHideEvent* event) {
    // Voids a switch still waiting from showEvent(), which would otherwise turn motion on for a
    // hidden row.
    ++*appearance_;
    motion_ = false;
    settled_ = false;
    bar_->setAnimated(false);
    // A row off screen plays nothing: it comes back as it stands.
    checkSlot_->finish();
    icon_->finish();
    QWidget::hideEvent(event);
}

void RootBundleListRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    updateDetailsButton();
    QWidget::enterEvent(event);
}

void RootBundleListRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    updateDetailsButton();
    QWidget::leaveEvent(event);
}

void RootBundleListRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!focusInside_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = palette().color(QPalette::Highlight);
    QColor fill = ring;
    fill.setAlphaF(0.12);
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(fill);
    // Inset by 1 because the pen is 1.5 wide and reaches 0.75 beyond the rectangle, which the
    // widget's edge would clip.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

// The menu is a child of the row and may come back empty, for a group, a bundle without a path or
// no bundle; the caller decides when to delete it.
QMenu* RootBundleListRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    if (bundle_) addRevealAction(*menu, context_, *bundle_);
    return menu;
}

void RootBundleListRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An empty menu is never shown and so never closes, which means delete-on-close would not
    // remove it.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // popup() returns at once while the menu stays open, so the menu must not be deleted here.
    menu->popup(event->globalPos());
}

}  // namespace kestovar::ui
