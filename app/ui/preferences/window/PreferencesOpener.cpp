/*
 * Creates the preferences window on demand and passes show and close requests to it. The window
 * deletes itself on close and window_ is a QPointer, so a null window_ means none is open and the
 * next request builds new panes. closeForQuit answers through a callback, which may come later,
 * once the user has replied to the shown pane.
 */
#include "app/ui/preferences/window/PreferencesOpener.h"

#include <QWidget>

#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "platform/bundle/Localized.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

constexpr const char* kProfilesPaneIdentifier = "ProfilesPreferences";

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

PreferencesOpener::PreferencesOpener(std::function<std::vector<PreferencePane*>()> makePanes,
                                     std::function<void()> beforeBuilding)
    : makePanes_(std::move(makePanes)), beforeBuilding_(std::move(beforeBuilding)) {}

// The window has no parent to delete it; if it is already gone, the pointer is null and the delete
// does nothing.
PreferencesOpener::~PreferencesOpener() { delete window_.data(); }

QWidget* PreferencesOpener::window() const { return window_.data(); }

void PreferencesOpener::showPreferences(std::optional<std::string> pane, std::optional<std::int64_t> profileId) {
    if (!window_) {
        if (beforeBuilding_) beforeBuilding_();
        std::vector<PreferencePane*> panes = makePanes_ ? makePanes_() : std::vector<PreferencePane*>{};
        // This has to come before the window is made: its constructor shows the first pane and
        // calls paneWillAppear.
        if (profileId && pane && *pane == kProfilesPaneIdentifier) {
            for (PreferencePane* candidate : panes)
                if (candidate->identifier() == QLatin1String(kProfilesPaneIdentifier))
                    candidate->preselectProfile(*profileId);
        }
        const QString title =
            QString::fromStdString(localized("Kestovar Preferences", "Common title for preferences window"));
        std::optional<QString> selected;
        if (pane) selected = QString::fromStdString(*pane);
        // An identifier that matches no pane makes the window start on its first one.
        window_ = new PreferencesWindow(std::move(panes), title, selected);
    }
    keys::settingsUsedOnce().write(true);
    bringToFront(window_);
}

void PreferencesOpener::closeForQuit(std::function<void(bool mayQuit)> done) {
    if (!window_) {
        done(true);
        return;
    }
    // A sheet may come: the user sees it over the window it belongs to.
    bringToFront(window_);
    window_->closeAsking(std::move(done));
}

void PreferencesOpener::closeWithoutAsking() {
    if (window_) window_->closeWithoutAsking();
}

}  // namespace kestovar::ui
