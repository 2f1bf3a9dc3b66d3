/*
 * Closes the preferences window at session end and turns the callback's later answer into a plain
 * return value by running a nested event loop.
 */
#include "app/shell/SessionEnd.h"

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/ui/preferences/window/PreferencesOpener.h"

namespace kestovar {

bool closeWindowsForSessionEnd(ui::PreferencesOpener& preferences, bool mayAsk) {
    if (!mayAsk) {
        preferences.closeWithoutAsking();
        return true;
    }
    QPointer<QWidget> window = preferences.window();
    if (!window) return true;
    // Shared with the callback, which may outlive this call.
    auto answer = std::make_shared<std::optional<bool>>();
    auto wait = std::make_shared<QEventLoop>();
    // A window destroyed without an answer (its pane went with the sheet) holds nothing back any more.
    const QMetaObject::Connection gone =
        QObject::connect(window, &QObject::destroyed, wait.get(), [loop = wait.get()] { loop->quit(); });
    preferences.closeForQuit([answer, wait](bool mayQuit) {
        *answer = mayQuit;
        wait->quit();
    });
    // The callback may already have answered, and a quit before exec would not end the loop.
    if (!answer->has_value() && window) wait->exec();
    QObject::disconnect(gone);
    return answer->value_or(true);
}

}  // namespace kestovar
