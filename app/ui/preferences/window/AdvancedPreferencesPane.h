#pragma once
// The Advanced pane: the stored options that other parts of the program act on
// but that no other pane offers, each a check box bound to its settings key
// (showing the stored value, following changes made elsewhere and writing the
// user's click), and the help button.
//
// Offered: "FullLockdown" (whether blocking reaches the system services that
// are otherwise left connected; sent to the filter on every change),
// "ShowAccessesInMenuBar" (the icon's flash on a blocked access),
// "ShowAllApplications" (the list's filter), "DisableHistoryRecording" (the
// history store) and the three switches of the detached popover
// ("PopoverStaysOnTop", "ClickIconToClose", "CloseToReattach"). Left out on purpose: the simulated
// failures and the forced extension upgrade (testing aids, not choices for a
// user), keys that record what happened (dates, versions, "…UsedOnce") and
// keys another pane or window already edits.
#include <QCheckBox>
#include <vector>

#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PaneHelpRow.h"
#include "shared/settings/DefaultsKey.h"

namespace kestovar::ui {

class AdvancedPreferencesPane : public PreferencePane {
    Q_OBJECT
public:
    explicit AdvancedPreferencesPane(OpenHelp openHelp, QWidget* parent = nullptr);

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;

    // The check box of a key, by the key's stored name; null for a key not offered here.
    QCheckBox* optionBox(const QString& keyName) const;

private:
    // The key's check box, with the explanation under it when there is one: the row to lay out.
    QWidget* addOption(const Key<bool>& key, const QString& title, const QString& explanation);

    std::vector<std::pair<QString, QCheckBox*>> boxes_;
    std::vector<DefaultsObservation> observations_;
};

}  // namespace kestovar::ui
