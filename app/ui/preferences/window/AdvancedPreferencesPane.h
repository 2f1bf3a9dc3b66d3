#pragma once
// The Advanced pane: its help button. No advanced setting is edited here.
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PaneHelpRow.h"

namespace kestovar::ui {

class AdvancedPreferencesPane : public PreferencePane {
    Q_OBJECT
public:
    explicit AdvancedPreferencesPane(OpenHelp openHelp, QWidget* parent = nullptr);

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;
};

}  // namespace kestovar::ui
