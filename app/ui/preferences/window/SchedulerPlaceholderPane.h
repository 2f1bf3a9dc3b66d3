#pragma once
// The Scheduler pane's place in the window until the schedule editor is built:
// its identifier, label, image and help button, and nothing else.
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PaneHelpRow.h"

namespace kestovar::ui {

class SchedulerPlaceholderPane : public PreferencePane {
    Q_OBJECT
public:
    explicit SchedulerPlaceholderPane(OpenHelp openHelp, QWidget* parent = nullptr);

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;
};

}  // namespace kestovar::ui
