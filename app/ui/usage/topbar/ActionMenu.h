#pragma once
// The top bar's overflow button: a circled ellipsis that opens the menu of the
// application's commands (About, Settings, Help, Support, Quit) and of the
// list's display choices (sort order, what rows show, private mode), with
// "Reset counter" while the live monitor is shown. Choices go into the status
// model or the "PrivateMode" default; commands to the application's actions.
// The shortcuts work whenever the button's window has the keyboard, also
// while the menu is closed.
#include <QToolButton>
#include <map>
#include <memory>
#include <vector>

#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/actions/PopoverActions.h"
#include "app/ui/usage/topbar/ActionMenuRows.h"

class QAction;
class QActionGroup;
class QMenu;

namespace kestovar::ui {

class ActionMenu final : public QToolButton {
    Q_OBJECT
public:
    ActionMenu(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent = nullptr);
    ~ActionMenu() override;

    QMenu* actionMenu() const { return menu_; }
    // The entry of a row (a submenu's entry for sortBy and view); null for a separator.
    QAction* action(ActionMenuRow row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QAction* addCommand(ActionMenuRow row, const QString& text, const QKeySequence& shortcut = {});
    void fillMenu();
    void updateIcon();
    void showSortOrder(AppSortOrder order);
    void showTrafficView(TrafficViewType view);

    std::shared_ptr<UiStatusModel> uiModel_;
    PopoverActions actions_;
    QMenu* menu_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    std::map<ActionMenuRow, QAction*> rows_;
    std::map<AppSortOrder, QAction*> sortItems_;
    std::map<TrafficViewType, QAction*> viewItems_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
