/*
 * Builds the tray icon's menu and keeps it in step with the model. Plain entries forward to the
 * caller's actions, while the sort submenu writes to the model and takes its check marks from it.
 * The debug entry always exists, but its visibility is decided anew each time the menu is about to
 * show.
 */
#include "app/ui/frame/status/TrayMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QPointer>
#include <cstdlib>
#include <cstring>

#include "app/ui/frame/status/SortOrderTitles.h"
#include "app/ui/frame/status/TrayMenuStyle.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

QString trayMenuText(const char* text, const char* comment = "") {
    return QString::fromStdString(localized(text, comment));
}

bool trayDebugFlagSet() {
    const char* value = std::getenv(TrayMenu::kDebugWindowVariable);
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

TrayMenu::TrayMenu(std::shared_ptr<UiStatusModel> uiModel, TrayMenuActions actions, std::function<bool()> shiftHeld,
                   QWidget* parent)
    : QMenu(parent), uiModel_(std::move(uiModel)), actions_(std::move(actions)), shiftHeld_(std::move(shiftHeld)) {
    // queryKeyboardModifiers asks for the keys held right now; keyboardModifiers would report the
    // last events received, which can miss a Shift pressed while another program has the focus.
    if (!shiftHeld_)
        shiftHeld_ = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); };
    // An action not given does nothing.
    const auto call = [this](std::function<void()> TrayMenuActions::*action) {
        // The member pointer is resolved when the entry is triggered, so one helper serves every
        // action and an empty one is skipped then.
        return [this, action] {
            if (actions_.*action) (actions_.*action)();
        };
    };
    // Where the menu is drawn here (an XEmbed tray, or none), its separators show on a dark menu too.
    auto* style = new TrayMenuStyle;
    // setStyle does not take ownership, so the menu becomes the style's parent to have it deleted.
    style->setParent(this);
    setStyle(style);
    about_ = addAction(trayMenuText("About…", "About item in action menu"));
    connect(about_, &QAction::triggered, this, call(&TrayMenuActions::showAbout));
    settings_ = addAction(trayMenuText("Settings…", "Settings item in action menu"));
    connect(settings_, &QAction::triggered, this, call(&TrayMenuActions::showPreferences));
    addSeparator();

    sortMenu_ = addMenu(trayMenuText("Sort apps by", "Sort picker title"));
    // A style set on a widget does not reach its children, so the submenu needs it set too.
    sortMenu_->setStyle(style);
    auto* sortGroup = new QActionGroup(this);
    sortGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const auto& [order, text] : kSortOrderTitles) {
        QAction* item = sortMenu_->addAction(trayMenuText(text));
        item->setCheckable(true);
        sortGroup->addAction(item);
        sortItems_[order] = item;
        connect(item, &QAction::triggered, this, [this, order = order] {
            // Choosing the entry already checked triggers it again; the test avoids setting the
            // same order twice. The marks then follow what the model holds, not the click.
            if (uiModel_->sortOrder().get() != order) uiModel_->setSortOrder(order);
            showSortOrder(uiModel_->sortOrder().get());
        });
    }
    addSeparator();

    help_ = addAction(trayMenuText("Help", "Help action menu item"));
    connect(help_, &QAction::triggered, this, call(&TrayMenuActions::showHelp));
    debug_ = addAction(trayMenuText("Models…", "Debug window item in the tray menu"));
    connect(debug_, &QAction::triggered, this, call(&TrayMenuActions::showDebugWindow));
    offerDebugEntry();
    addSeparator();
    quit_ = addAction(trayMenuText("Quit"));
    connect(quit_, &QAction::triggered, this, call(&TrayMenuActions::quit));

    // Before the desktop draws the entries (also when it shows the menu itself over D-Bus).
    connect(this, &QMenu::aboutToShow, this, [this] { offerDebugEntry(); });
    // Should an order still arrive once the menu is gone, the cleared pointer turns the callback
    // into a no-op.
    QPointer<TrayMenu> self(this);
    subscriptions_.push_back(uiModel_->sortOrder().publisher().sink([self](AppSortOrder order) {
        if (self) self->showSortOrder(order);
    }));
}

TrayMenu::~TrayMenu() {
    // Cancelled before the members are destroyed, because the callback uses sortItems_.
    for (auto& subscription : subscriptions_) subscription.cancel();
}

QAction* TrayMenu::sortAction(AppSortOrder order) const {
    const auto found = sortItems_.find(order);
    return found == sortItems_.end() ? nullptr : found->second;
}

void TrayMenu::showSortOrder(AppSortOrder order) {
    // setChecked emits toggled but not triggered, so showing the model's order does not write it
    // back.
    for (const auto& [value, item] : sortItems_) item->setChecked(value == order);
}

void TrayMenu::offerDebugEntry() {
    // Without a debug action the entry stays hidden whatever else holds. The keyboard is asked
    // only when the variable is not exactly "1".
    debug_->setVisible(actions_.showDebugWindow && (trayDebugFlagSet() || shiftHeld_()));
}

}  // namespace kestovar::ui
