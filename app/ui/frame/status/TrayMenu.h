#pragma once
// The tray icon's context menu: the application's commands (About, Settings,
// Help, Quit) and the list's sort order as four exclusive checkable entries
// that follow the status model's order, as the popover's own "Sort apps by"
// menu does. The developer's "Models…" entry shows only in an opening with
// Shift held, or in every opening while KESTOVAR_DEBUG_WINDOW=1 is set.
#include <QMenu>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/ui/frame/status/UiStatusModel.h"

class QAction;

namespace kestovar::ui {

struct TrayMenuActions {
    std::function<void()> showAbout;
    std::function<void()> showPreferences;
    std::function<void()> showHelp;
    // Absent: the menu has no debug entry whatever is held or set.
    std::function<void()> showDebugWindow;
    std::function<void()> quit;
};

class TrayMenu final : public QMenu {
    Q_OBJECT
public:
    static constexpr const char* kDebugWindowVariable = "KESTOVAR_DEBUG_WINDOW";

    // `shiftHeld` is asked at each opening (default: the keyboard's state now).
    TrayMenu(std::shared_ptr<UiStatusModel> uiModel, TrayMenuActions actions,
             std::function<bool()> shiftHeld = {}, QWidget* parent = nullptr);
    ~TrayMenu() override;

    QAction* aboutAction() const { return about_; }
    QAction* settingsAction() const { return settings_; }
    QAction* helpAction() const { return help_; }
    QAction* sortAction(AppSortOrder order) const;
    QMenu* sortMenu() const { return sortMenu_; }
    QAction* debugAction() const { return debug_; }
    QAction* quitAction() const { return quit_; }

private:
    void showSortOrder(AppSortOrder order);
    void offerDebugEntry();

    std::shared_ptr<UiStatusModel> uiModel_;
    TrayMenuActions actions_;
    std::function<bool()> shiftHeld_;
    QAction* about_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* help_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    std::map<AppSortOrder, QAction*> sortItems_;
    QAction* debug_ = nullptr;
    QAction* quit_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
