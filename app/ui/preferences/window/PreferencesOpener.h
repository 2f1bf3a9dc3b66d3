#pragma once
// Opens the one preferences window. While none exists a request builds it:
// first `beforeBuilding` (the shell stores the popup's application states into
// the current profile there, so that the Profiles pane starts from them), then
// the panes and the window on the pane asked for. While one exists a request
// only brings it to the front, on whatever pane it shows, so that edits in
// progress are never overwritten. Every request notes "SettingsUsedOnce".
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kestovar::ui {

class PreferencePane;
class PreferencesWindow;

class PreferencesOpener {
public:
    PreferencesOpener(std::function<std::vector<PreferencePane*>()> makePanes, std::function<void()> beforeBuilding);
    ~PreferencesOpener();
    PreferencesOpener(const PreferencesOpener&) = delete;
    PreferencesOpener& operator=(const PreferencesOpener&) = delete;

    // A profile id is handed to the Profiles pane only with the pane "ProfilesPreferences".
    void showPreferences(std::optional<std::string> pane, std::optional<std::int64_t> profileId);
    // The open window; null once it has closed.
    QWidget* window() const;

    // The application is quitting. With a window open it is brought to the
    // front and closed as the user closes it, its shown pane asked first;
    // `done` learns whether the quit may go on (true without a window).
    void closeForQuit(std::function<void(bool mayQuit)> done);
    // The session ends and nobody may be asked: the window closes at once and
    // its shown pane keeps what it keeps on any close.
    void closeWithoutAsking();

private:
    std::function<std::vector<PreferencePane*>()> makePanes_;
    std::function<void()> beforeBuilding_;
    QPointer<PreferencesWindow> window_;
};

}  // namespace kestovar::ui
