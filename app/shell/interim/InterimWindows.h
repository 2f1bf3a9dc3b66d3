#pragma once
// Stand-ins for the preferences and About windows until they are built: small
// windows that say which pane (and profile) or what they stand for. Each exists
// once: asking again brings the open window to the front unchanged; a closed
// window is freed and the next request builds a new one.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

class InterimWindows {
public:
    void showPreferences(const std::optional<std::string>& pane, std::optional<std::int64_t> profileId);
    void showAbout();

    QWidget* preferences() const { return preferences_; }
    QWidget* about() const { return about_; }

private:
    QPointer<QWidget> preferences_;
    QPointer<QWidget> about_;
};

}  // namespace kestovar
