#pragma once
// The Profiles pane: the profile-switching mode, the outline of the profiles
// with new, remove and rename, the profile editor on the selected profile,
// and Apply and Revert over one edit session. The session is made when the
// pane is about to appear and dropped when it has disappeared; nothing reaches
// the store before Apply. Leaving the pane or closing the window with edits
// pending asks first (Apply, Cancel, Revert). A failed apply is shown and
// keeps the edits and the window.
#include <QMessageBox>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/profiles/ProfileEditSession.h"
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/profiles/ProfilesCommands.h"
#include "app/ui/preferences/profiles/ProfileNameSheet.h"
#include "app/ui/preferences/profiles/ProfilesPaneEnvironment.h"
#include "shared/settings/DefaultsKey.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace kestovar::ui {

class ProfileEditorView;
class ProfilesOutlineView;

class ProfilesPreferencesPane : public PreferencePane {
    Q_OBJECT
public:
    explicit ProfilesPreferencesPane(ProfilesPaneEnvironment environment, QWidget* parent = nullptr);
    ~ProfilesPreferencesPane() override;

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;

    void commitEditing(std::function<void(bool mayLeave)> done) override;
    void paneWillAppear() override;
    void paneDidDisappear() override;
    void preselectProfile(std::int64_t profileId) override;

    // The edit while the pane is shown; nullptr otherwise.
    ProfileEditSession* session() const { return commands_.session(); }

    // The parts a test or an accessibility check reaches.
    QComboBox* modeSelector() const { return modeSelector_; }
    QLabel* modeHint() const { return modeHint_; }
    ProfilesOutlineView* outline() const { return outline_; }
    ProfileEditorView* editor() const { return editor_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* removeButton() const { return removeButton_; }
    QAction* renameAction() const { return renameAction_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* revertButton() const { return revertButton_; }
    QAction* undoAction() const { return undoAction_; }
    QAction* redoAction() const { return redoAction_; }
    QWidget* schedulingRemark() const { return schedulingRemark_; }
    // The sheets while open.
    ProfileNameSheet* nameSheet() const { return nameSheet_; }
    QMessageBox* openMessage() const { return message_; }

    // The button actions.
    void newProfile();
    void renameProfile();
    void removeProfile();
    // Answers whether the edits reached the store; a failure is shown to the user.
    bool apply();
    void revert();

private:
    void buildLayout();
    void showSwitchingMode(int profileType);
    void updateSchedulingRemark();
    void sessionChanged();
    void refreshOutline();
    void refreshControls();
    void showSelected(std::optional<std::int64_t> profileId);
    void rereadEditor();
    void selectActiveWhenNothingIs();
    void showMessage(QMessageBox* box);
    void showRefusal(ProfileRefusal refusal);
    void showApplyFailure(const StoreError& error);

    ProfilesPaneEnvironment env_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    DefaultsObservation modeObservation_;
    Cancellable activeProfileSubscription_;
    int shownMode_ = -1;

    QComboBox* modeSelector_ = nullptr;
    QLabel* modeHint_ = nullptr;
    QWidget* schedulingRemark_ = nullptr;
    ProfilesOutlineView* outline_ = nullptr;
    ProfileEditorView* editor_ = nullptr;
    QLabel* loadError_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
    QToolButton* actionButton_ = nullptr;
    QAction* renameAction_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* revertButton_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;

    // The session, the shown profile and every command's decision.
    ProfilesCommands commands_;
    std::optional<std::int64_t> pendingPreselect_;

    QPointer<ProfileNameSheet> nameSheet_;
    QPointer<QMessageBox> message_;
};

}  // namespace kestovar::ui
