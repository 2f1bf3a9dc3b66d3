#pragma once
// The row at the foot of every pane with its help button, which opens the
// pane's anchor in the help book through the function the shell hands in.
#include <QHBoxLayout>
#include <QString>
#include <functional>
#include <string>

namespace kestovar::ui {

class HelpButton;

using OpenHelp = std::function<void(const std::string& anchor)>;

// The button stands at the trailing end; it is named for screen readers after the pane.
QHBoxLayout* paneHelpRow(QWidget* pane, const QString& paneLabel, const QString& anchor, OpenHelp openHelp,
                         HelpButton** button = nullptr);

}  // namespace kestovar::ui
