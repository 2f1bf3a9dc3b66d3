/*
 * Shows a single small About window, building it on the first request and again after it was
 * closed. The guarded pointer carries the state between calls: it turns null when the closed
 * window is deleted.
 */
#include "app/shell/interim/InterimAboutWindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"

namespace kestovar {

void InterimAboutWindow::show() {
    if (!window_) {
        window_ = new QWidget(nullptr, Qt::Window);
        // Closing deletes the window, which clears the pointer; without this a closed window would
        // only be hidden and shown again.
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setObjectName(QStringLiteral("InterimAbout"));
        const QString title = QString::fromStdString(localized("About Kestovar"));
        window_->setWindowTitle(title);
        window_->setAccessibleName(title);
        auto* column = new QVBoxLayout(window_);
        column->setContentsMargins(24, 20, 24, 20);
        const QStringList lines{
            QStringLiteral("Kestovar"),
            QString::fromStdString(localized("Build %1")).arg(Bundle::main().buildNumber()),
            QString::fromStdString(
                localized("Shows which applications use the network and lets you allow or block each one."))};
        for (const QString& line : lines) {
            auto* label = new QLabel(line, window_);
            // Keeps translated text from being read as markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            column->addWidget(label);
        }
        window_->resize(360, 140);
    }
    window_->show();
    // Showing an already visible window does not bring it forward, so it is raised and activated
    // too.
    window_->raise();
    window_->activateWindow();
}

}  // namespace kestovar
