/*
 * Builds the menu's entries once, as children of the button, and files them by row; afterwards
 * only the listing and the check marks change. A chosen sort order or view goes into the status
 * model, and the model's publishers set the marks, so a change made elsewhere shows here too.
 * Commands such as Help go through the callbacks in actions_, and one left empty does nothing.
 * fillMenu puts the list together anew before the menu opens and when the activation status or
 * report period is published, taking its entries from those the constructor registered.
 */
#include "app/ui/usage/topbar/ActionMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QtMath>

#include "app/ui/frame/status/SortOrderTitles.h"
#include "app/ui/frame/status/TrayMenuStyle.h"
#include "platform/bundle/Localized.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

constexpr int kActionMenuMaxWidth = 25;
constexpr int kActionMenuMinHeight = 30;
constexpr int kActionMenuIconSize = 16;

QString actionMenuText(const char* text, const char* comment = "") {
    return QString::fromStdString(localized(text, comment));
}

// A circled ellipsis in the text colour of the surroundings, like a template image.
QIcon ellipsisCircleIcon(const QColor& colour, qreal devicePixelRatio) {
    // Rounded up to a whole ratio of at least 2, so the drawing is scaled down rather than up: a
    // ratio of 1.25 gives 2 and a 32-pixel image for the 16-point icon, 2.5 gives 3 and 48 pixels.
    const qreal ratio = qMax<qreal>(2, qCeil(devicePixelRatio));
    QPixmap pixmap(QSize(kActionMenuIconSize, kActionMenuIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = kActionMenuIconSize;
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(Qt::NoBrush);
    // The pen reaches 0.6 to either side of the outline, so an inset of 1.1 leaves the ring's
    // outer edge 0.5 inside the icon and nothing is cut off.
    painter.drawEllipse(QRectF(1.1, 1.1, size - 2.2, size - 2.2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The centres fall at 4.2, 8 and 11.8; with a radius of 1.15 that leaves gaps of 1.5 between
    // the dots.
    for (const qreal dx : {-3.8, 0.0, 3.8}) painter.drawEllipse(QPointF(size / 2 + dx, size / 2), 1.15, 1.15);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

ActionMenu::ActionMenu(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent)
    : QToolButton(parent), uiModel_(std::move(uiModel)), actions_(std::move(actions)) {
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(kActionMenuIconSize, kActionMenuIconSize));
    setMaximumWidth(kActionMenuMaxWidth);
    setMinimumHeight(kActionMenuMinHeight);
    // The image says nothing to a screen reader; the button's name does.
    setAccessibleName(actionMenuText("Action menu", "Action menu accessibility label"));
    updateIcon();

    menu_ = new QMenu(this);
    setMenu(menu_);
    // Separators drawn as the tray menu's are: the common styles shade the ground for them, which barely
    // shows on a dark menu.
    auto* menuStyle = new TrayMenuStyle;
    // QWidget::setStyle takes no ownership, so the button owns the style, which its two submenus
    // share as well.
    menuStyle->setParent(this);
    menu_->setStyle(menuStyle);

    addCommand(ActionMenuRow::about, actionMenuText("About…", "About item in action menu"));
    connect(rows_[ActionMenuRow::about], &QAction::triggered, this, [this] {
        if (actions_.showAbout) actions_.showAbout();
    });
    addCommand(ActionMenuRow::settings, actionMenuText("Settings…", "Settings item in action menu"),
               QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(rows_[ActionMenuRow::settings], &QAction::triggered, this, [this] {
        if (actions_.showPreferences) actions_.showPreferences(std::nullopt, std::nullopt);
    });

    sortMenu_ = new QMenu(actionMenuText("Sort apps by", "Sort picker title"), this);
    sortMenu_->setStyle(menuStyle);
    // Filed under its row like a plain command, so fillMenu can add the whole submenu without a
    // special case.
    rows_[ActionMenuRow::sortBy] = sortMenu_->menuAction();
    auto* sortGroup = new QActionGroup(this);
    sortGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    int digit = 0;
    for (const auto& [order, text] : kSortOrderTitles) {
        auto* item = new QAction(actionMenuText(text), this);
        item->setCheckable(true);
        // The digit follows the place in kSortOrderTitles: the first order gets Ctrl+Alt+0, the
        // second Ctrl+Alt+1. Reordering that table moves the shortcuts, and only its first ten
        // places have a digit key.
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + digit++)));
        item->setShortcutContext(Qt::WindowShortcut);
        sortGroup->addAction(item);
        sortMenu_->addAction(item);
        addAction(item);  // the shortcut works whatever the menu lists
        sortItems_[order] = item;
        // Listens to triggered, not toggled: showSortOrder sets the marks with setChecked, which
        // emits toggled alone, so an update from the model never comes back as a choice.
        connect(item, &QAction::triggered, this, [this, order = order] {
            // Choosing the order already marked still triggers, but writes nothing. The marks are
            // then set from what the model holds, not from the click.
            if (uiModel_->sortOrder().get() != order) uiModel_->setSortOrder(order);
            showSortOrder(uiModel_->sortOrder().get());
        });
    }

    viewMenu_ = new QMenu(actionMenuText("View", "View picker title"), this);
    viewMenu_->setStyle(menuStyle);
    rows_[ActionMenuRow::view] = viewMenu_->menuAction();
    auto* viewGroup = new QActionGroup(this);
    viewGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const std::pair<TrafficViewType, const char*> views[] = {
        {TrafficViewType::none, "No indications"},
        {TrafficViewType::lastActivity, "Last activity time"},
        {TrafficViewType::bandwidthCombined, "Bandwidth (combined)"},
        {TrafficViewType::bandwidthSeparate, "Bandwidth (separate)"}};
    for (const auto& [view, text] : views) {
        auto* item = new QAction(actionMenuText(text), this);
        item->setCheckable(true);
        viewGroup->addAction(item);
        viewMenu_->addAction(item);
        viewItems_[view] = item;
        connect(item, &QAction::triggered, this, [this, view = view] {
            if (uiModel_->trafficView().get() != view) uiModel_->setTrafficView(view);
            showTrafficView(uiModel_->trafficView().get());
        });
    }

    addCommand(ActionMenuRow::resetCounter, actionMenuText("Reset counter", "Reset counter action menu item"));
    connect(rows_[ActionMenuRow::resetCounter], &QAction::triggered, this,
            [this] { uiModel_->requestLiveMonitorReset(); });

    QAction* privateMode = addCommand(ActionMenuRow::privateMode, actionMenuText("Private mode", "Private mode menu toggle"));
    privateMode->setCheckable(true);
    connect(privateMode, &QAction::triggered, this, [this, privateMode] {
        // The default decides, not the action's own toggle: the status model follows the default.
        keys::privateMode().write(!keys::privateMode().read());
        // The click has already flipped the mark, so it is set again from the stored value. If the
        // default is on while the mark is off, the click turns the mark on, the write turns the
        // default off, and this line takes the mark off again.
        privateMode->setChecked(keys::privateMode().read());
    });

    // F1 is the desktop's help key.
    addCommand(ActionMenuRow::help, actionMenuText("Help", "Help action menu item"), QKeySequence(Qt::Key_F1));
    connect(rows_[ActionMenuRow::help], &QAction::triggered, this, [this] {
        if (actions_.showHelp) actions_.showHelp();
    });
    addCommand(ActionMenuRow::support, actionMenuText("Support", "Support action menu item"));
    connect(rows_[ActionMenuRow::support], &QAction::triggered, this, [this] {
        if (actions_.openUrl) actions_.openUrl(supportUrl());
    });
    addCommand(ActionMenuRow::quit, actionMenuText("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(rows_[ActionMenuRow::quit], &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    // The listing is made just before each opening, so it matches the filter and the period of
    // that moment.
    connect(menu_, &QMenu::aboutToShow, this, [this] { fillMenu(); });

    // The handlers hold a guarded pointer instead of this, so a value that arrives after the
    // button is gone does nothing. They are attached last because they reach into the entries:
    // rows_[...] for a row not yet registered would insert a null action.
    QPointer<ActionMenu> self(this);
    subscriptions_.push_back(uiModel_->sortOrder().publisher().sink([self](AppSortOrder order) {
        if (self) self->showSortOrder(order);
    }));
    subscriptions_.push_back(uiModel_->trafficView().publisher().sink([self](TrafficViewType view) {
        if (self) self->showTrafficView(view);
    }));
    subscriptions_.push_back(uiModel_->privateMode().publisher().sink([self](bool on) {
        if (self) self->rows_[ActionMenuRow::privateMode]->setChecked(on);
    }));
    // "Reset counter" comes and goes with the filter and the report period, also while the menu is open.
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink([self](const ActivationStatus&) {
        if (self) self->fillMenu();
    }));
    subscriptions_.push_back(uiModel_->selectedReportPeriod().publisher().sink([self](TrafficCounterType) {
        if (self) self->fillMenu();
    }));
}

ActionMenu::~ActionMenu() {
    for (auto& subscription : subscriptions_) subscription.cancel();
}

QAction* ActionMenu::action(ActionMenuRow row) const {
    const auto found = rows_.find(row);
    // Separators are never filed in rows_, since fillMenu makes them afresh, so asking for one
    // ends here with null.
    return found == rows_.end() ? nullptr : found->second;
}

QAction* ActionMenu::addCommand(ActionMenuRow row, const QString& text, const QKeySequence& shortcut) {
    auto* command = new QAction(text, this);
    // A command without a shortcut is reachable through the menu alone, so it need not be added to
    // the button.
    if (!shortcut.isEmpty()) {
        command->setShortcut(shortcut);
        command->setShortcutContext(Qt::WindowShortcut);
        addAction(command);  // the shortcut works whatever the menu lists
    }
    rows_[row] = command;
    return command;
}

void ActionMenu::fillMenu() {
    const ActivationStatus status = uiModel_->activationStatus().get();
    menu_->clear();  // drops the separators it made; the entries belong to the button
    // Each row other than a separator must have been registered in the constructor: rows_.at
    // throws for one that was not, so a new ActionMenuRow value needs its entry there before
    // actionMenuRows returns it.
    for (const ActionMenuRow row : actionMenuRows(status.globalFilter, uiModel_->selectedReportPeriod().get())) {
        if (row == ActionMenuRow::separator)
            menu_->addSeparator();
        else
            menu_->addAction(rows_.at(row));
    }
}

void ActionMenu::showSortOrder(AppSortOrder order) {
    // Goes through all the items, so the old mark is cleared along with setting the new one; an
    // order without an item leaves none marked.
    for (const auto& [value, item] : sortItems_) item->setChecked(value == order);
}

void ActionMenu::showTrafficView(TrafficViewType view) {
    for (const auto& [value, item] : viewItems_) item->setChecked(value == view);
}

// The colour is painted into the pixmap and does not follow the palette by itself, so the icon has
// to be drawn again when that changes.
void ActionMenu::updateIcon() { setIcon(ellipsisCircleIcon(palette().color(QPalette::WindowText), devicePixelRatioF())); }

void ActionMenu::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Clears the flag in this painting's option only; the button keeps its menu and still opens it
    // on a press.
    option.features &= ~QStyleOptionToolButton::HasMenu;  // no disclosure arrow beside the image
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void ActionMenu::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The base class has handled the event by now, and setting an icon changes neither palette nor
    // style, so this does not call itself again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateIcon();
}

}  // namespace kestovar::ui
