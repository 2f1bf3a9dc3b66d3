/*
 * Shows small placeholder windows for the settings and the About box, at most one of each. A
 * request first looks at its guarded pointer: an open window is only brought forward, otherwise a
 * new one is built, remembered and shown. Closing a window deletes it and clears the pointer,
 * which lets the next request build another.
 */
#include "app/shell/interim/InterimWindows.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"

namespace kestovar {
namespace {

// The window has no parent and deletes itself on close, so callers should hold it in a guarded
// pointer.
QWidget* interimWindow(const QString& title, const QStringList& lines) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(24, 20, 24, 20);
    for (const QString& line : lines) {
        auto* label = new QLabel(line, window);
        // The lines can contain a pane name from the caller, which must appear literally and not
        // as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    window->resize(360, 160);
    return window;
}

void bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void InterimWindows::showPreferences(const std::optional<std::string>& pane, std::optional<std::int64_t> profileId) {
    // An open window keeps its text and properties, even if this request names another pane or
    // profile.
    if (preferences_) {
        bringForward(preferences_);
        return;
    }
    QStringList lines{QString::fromStdString(localized("Settings are not available in this version yet."))};
    lines << QString::fromStdString(localized("Pane: %1")).arg(QString::fromStdString(pane.value_or("General")));
    if (profileId) lines << QString::fromStdString(localized("Profile: %1")).arg(*profileId);
    preferences_ = interimWindow(QString::fromStdString(localized("Kestovar Settings")), lines);
    preferences_->setObjectName(QStringLiteral("InterimPreferences"));
    // The label falls back to "General", but the property stays empty, so it still tells that no
    // pane was asked for.
    preferences_->setProperty("pane", QString::fromStdString(pane.value_or("")));
    // An invalid variant leaves the property unset, which keeps "no profile" apart from profile 0.
    preferences_->setProperty("profileId", profileId ? QVariant::fromValue<qlonglong>(*profileId) : QVariant());
    bringForward(preferences_);
}

void InterimWindows::showAbout() {
    if (about_) {
        bringForward(about_);
        return;
    }
    const Bundle& bundle = Bundle::main();
    QStringList lines{QStringLiteral("Kestovar")};
    lines << QString::fromStdString(localized("Build %1")).arg(bundle.buildNumber());
    lines << QString::fromStdString(
        localized("Shows which applications use the network and lets you allow or block each one."));
    about_ = interimWindow(QString::fromStdString(localized("About Kestovar")), lines);
    about_->setObjectName(QStringLiteral("InterimAbout"));
    bringForward(about_);
}

}  // namespace kestovar
