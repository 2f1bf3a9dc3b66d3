/*
 * Fills one slot of the preferences window with a pane of fixed size that shows nothing but the
 * row built by paneHelpRow.
 */
#include "app/ui/preferences/window/SchedulerPlaceholderPane.h"

#include <QVBoxLayout>

#include "app/ui/preferences/window/PaneIcons.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

SchedulerPlaceholderPane::SchedulerPlaceholderPane(OpenHelp openHelp, QWidget* parent) : PreferencePane(parent) {
    // Repeats the string identifier() returns; the two literals are not linked, so a change to one
    // does not reach the other.
    setObjectName(QStringLiteral("ProgrammedActivationPreferences"));
    setAccessibleName(toolbarLabel());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    // The stretch takes up the spare height, which keeps the help row added after it at the bottom
    // edge.
    column->addStretch(1);
    column->addLayout(paneHelpRow(this, toolbarLabel(), helpAnchor(), std::move(openHelp)));
    setFixedSize(640, 360);
}

QString SchedulerPlaceholderPane::identifier() const { return QStringLiteral("ProgrammedActivationPreferences"); }

QString SchedulerPlaceholderPane::toolbarLabel() const {
    return QString::fromStdString(
        localized("Scheduler", "Toolbar item name for the scheduled activation preferences pane"));
}

QIcon SchedulerPlaceholderPane::toolbarImage() const {
    return paneIcon({QStringLiteral("x-office-calendar"), QStringLiteral("office-calendar"),
                     QStringLiteral("appointment-new")},
                    PaneGlyph::calendar);
}

QString SchedulerPlaceholderPane::helpAnchor() const { return QStringLiteral("ProgrammingPreferences"); }

}  // namespace kestovar::ui
