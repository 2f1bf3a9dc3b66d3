/*
 * Lays out a stretch and a help button, which is a child of the pane, in a parentless row that the
 * caller must add to its own layout to take ownership.
 */
#include "app/ui/preferences/window/PaneHelpRow.h"

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

QHBoxLayout* paneHelpRow(QWidget* pane, const QString& paneLabel, const QString& anchor, OpenHelp openHelp,
                         HelpButton** button) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* help = new HelpButton(
        [anchor, openHelp = std::move(openHelp)] {
            // Calling an empty std::function would throw, so without a handler a click does
            // nothing.
            if (openHelp) openHelp(anchor.toStdString());
        },
        pane);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setAccessibleName(
        QString::fromStdString(localized("Help for %1", "Accessible name of a preferences pane's help button"))
            .arg(paneLabel));
    help->setToolTip(QString::fromStdString(localized("Help", "Tooltip of a preferences pane's help button")));
    row->addWidget(help);
    if (button) *button = help;
    return row;
}

}  // namespace kestovar::ui
