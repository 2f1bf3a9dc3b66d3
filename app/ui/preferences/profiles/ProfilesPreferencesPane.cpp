/*
 * Shows the stored profiles as an outline beside an editor, and gathers the edits in one session
 * that apply() writes to the store or revert() undoes. paneWillAppear loads that session and
 * paneDidDisappear drops it, so much of the code first asks whether commands_.session() exists. A
 * selection in the outline runs showSelected, which records the shown id and points the editor at
 * it; a change in the session comes back through sessionChanged, which rebuilds rows and buttons
 * but not the editor. The switching mode stands apart: it is written to its setting at once,
 * without Apply. Whoever wants to leave the pane calls commitEditing and waits for its callback.
 */
#include "app/ui/preferences/profiles/ProfilesPreferencesPane.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <variant>

#include "app/profiles/ConfigurationStore.h"
#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/frame/controls/menus/MenuSegmentButton.h"
#include "app/ui/frame/popover/MainQueueObservation.h"
#include "app/ui/preferences/editor/ProfileEditorView.h"
#include "app/ui/preferences/profiles/ProfileNameSheet.h"
#include "app/ui/preferences/profiles/ProfilesOutline.h"
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"
#include "app/ui/preferences/window/PaneIcons.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {

namespace {

// The logger is made on the first call and then shared, so nothing is built at program start.
const Logger& profilesPaneLog() {
    static const Logger log("ProfilePreferencesViewController");
    return log;
}

// The second argument goes to localized as the note that goes with the text; it is not shown here.
QString profilesPaneText(std::string_view text, std::string_view comment) {
    return QString::fromStdString(localized(text, comment));
}

// Used by helpAnchor and by the Help button, so both open the same place in the help book.
constexpr const char* profilesPaneAnchor = "ProfilesPreferences";

}  // namespace

// commands_ takes currentProfileId from env_, not from the parameter, which has been moved from by
// then. Members are initialised in the order of their declaration, so env_ has to stay declared
// before commands_.
ProfilesPreferencesPane::ProfilesPreferencesPane(ProfilesPaneEnvironment environment, QWidget* parent)
    : PreferencePane(parent), env_(std::move(environment)), commands_(env_.currentProfileId) {
    // The layout comes before the observation and the subscription because showSwitchingMode,
    // refreshOutline and refreshControls use the widgets without testing for null.
    buildLayout();
    // Room for the outline beside the editor.
    setPreferredSize(QSize(800, 680));
    // The pop-up follows the setting, also when another part of the program changes it.
    modeObservation_ = observeOnMain<ProfileType>(keys::profileType(), lifetime_, [this](const ProfileType& type) {
        showSwitchingMode(static_cast<int>(type));
    });
    // A profile switch while the pane is shown moves the active mark (and what may be removed).
    QPointer<ProfilesPreferencesPane> self(this);
    // The published id is ignored: refreshOutline and refreshControls ask commands_ for the
    // present state. invokeMethod runs the inner lambda in the pane's thread, at once if the
    // switch is published there and queued otherwise, so the widgets are not touched from another
    // thread.
    activeProfileSubscription_ = env_.activeProfileChanges.sink([self](const std::optional<std::int64_t>&) {
        QMetaObject::invokeMethod(self.data(), [self] {
            if (!self) return;
            self->refreshOutline();
            self->refreshControls();
        });
    });
    refreshControls();
}

// Cancelling and releasing first keeps a late switch or setting change from reaching a pane that
// is half gone. The editor is a child widget, deleted by the QWidget base destructor after the
// members, commands_ among them, are destroyed; hence it is detached here.
ProfilesPreferencesPane::~ProfilesPreferencesPane() {
    activeProfileSubscription_.cancel();
    modeObservation_.release();
    // The editor must not outlive the session it shows.
    if (editor_) editor_->edit(nullptr, std::nullopt);
}

QString ProfilesPreferencesPane::identifier() const { return QStringLiteral("ProfilesPreferences"); }

QString ProfilesPreferencesPane::toolbarLabel() const {
    return profilesPaneText("Profiles", "Toolbar item name for the profiles preferences pane");
}

QIcon ProfilesPreferencesPane::toolbarImage() const {
    // Like the other panes' icons: the desktop's, else a glyph drawn in the scheme's text colour.
    return paneIcon({QStringLiteral("view-list-details")}, PaneGlyph::profiles);
}

QString ProfilesPreferencesPane::helpAnchor() const { return QString::fromLatin1(profilesPaneAnchor); }

void ProfilesPreferencesPane::buildLayout() {
    auto* layout = new QVBoxLayout(this);

    // Undo and redo of the session, wherever the focus is in the pane (a text
    // field's own undo comes first while it has the focus).
    undoAction_ = new QAction(profilesPaneText("Undo", "Profiles pane undo"), this);
    undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    undoAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // undo() tells whether something was undone. The editor is read again only then, since
    // sessionChanged leaves it as it was.
    connect(undoAction_, &QAction::triggered, this, [this] {
        if (commands_.undo()) rereadEditor();
    });
    redoAction_ = new QAction(profilesPaneText("Redo", "Profiles pane redo"), this);
    redoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    redoAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(redoAction_, &QAction::triggered, this, [this] {
        if (commands_.redo()) rereadEditor();
    });
    // A shortcut with the widget-and-children context works through a widget that holds the
    // action, so the pane itself gets both actions besides the menu further down.
    addAction(undoAction_);
    addAction(redoAction_);


    // The switching mode.
    auto* modeRow = new QHBoxLayout;
    auto* modeLabel = new QLabel(profilesPaneText("Profile &switching:", "Profile switching mode pop-up label"), this);
    modeSelector_ = new QComboBox(this);
    // The number stored with each entry, not its position, is cast to ProfileType when the user
    // chooses. These numbers therefore have to match the enum's values, also if the entries are
    // reordered.
    modeSelector_->addItem(profilesPaneText("Off", "Profile switching mode: none"), 0);
    modeSelector_->addItem(profilesPaneText("Automatic", "Profile switching mode: automatic"), 1);
    modeSelector_->addItem(profilesPaneText("Manual", "Profile switching mode: manual"), 2);
    modeLabel->setBuddy(modeSelector_);
    modeSelector_->setAccessibleName(profilesPaneText("Profile switching", "Profile switching mode accessibility name"));
    // activated is emitted for a choice by the user and not for setCurrentIndex. So
    // showSwitchingMode can move the pop-up after a change from elsewhere without writing the
    // setting again.
    connect(modeSelector_, &QComboBox::activated, this, [this](int index) {
        const int raw = modeSelector_->itemData(index).toInt();
        keys::profileType().write(static_cast<ProfileType>(raw));
        showSwitchingMode(raw);
    });
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(modeSelector_);
    modeRow->addStretch(1);
    layout->addLayout(modeRow);

    modeHint_ = new QLabel(this);
    modeHint_->setWordWrap(true);
    modeHint_->setTextFormat(Qt::PlainText);
    layout->addWidget(modeHint_);

    // Said only while the schedule imposes its profile, with a way to the schedule.
    schedulingRemark_ = new QWidget(this);
    auto* remarkRow = new QHBoxLayout(schedulingRemark_);
    remarkRow->setContentsMargins(0, 0, 0, 0);
    auto* remarkIcon = new QLabel(schedulingRemark_);
    remarkIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    remarkIcon->setAccessibleName(profilesPaneText("Note", "Scheduling remark icon accessibility name"));
    auto* remarkText = new QLabel(profilesPaneText("The schedule selects the profile at the moment.",
                                                   "Profiles pane remark while a scheduled period forces a profile"),
                                  schedulingRemark_);
    remarkText->setWordWrap(true);
    remarkRow->addWidget(remarkIcon);
    remarkRow->addWidget(remarkText, 1);
    // Decided once, when the pane is built: without showScheduler the remark has its text and icon
    // but no button.
    if (env_.showScheduler) {
        auto* shortcut = new QPushButton(profilesPaneText("Scheduler…", "Profiles pane shortcut to the scheduler pane"),
                                         schedulingRemark_);
        connect(shortcut, &QPushButton::clicked, this, [this] {
            if (env_.showScheduler) env_.showScheduler();
        });
        remarkRow->addWidget(shortcut);
    }
    // Hidden until updateSchedulingRemark finds that the schedule imposes its profile.
    schedulingRemark_->setVisible(false);
    layout->addWidget(schedulingRemark_);

    // The outline with its buttons beside the editor.
    auto* body = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    auto* listLabel = new QLabel(profilesPaneText("&Profiles:", "Profiles list label"), this);
    outline_ = new ProfilesOutlineView(this);
    outline_->setMinimumWidth(230);
    outline_->setMaximumWidth(300);
    listLabel->setBuddy(outline_);
    // showSelected uses the editor and the buttons, which are created further down, so nothing may
    // select a row before this method ends.
    outline_->onSelectionChanged([this](std::optional<std::int64_t> id) { showSelected(id); });
    listColumn->addWidget(listLabel);
    listColumn->addWidget(outline_, 1);

    auto* listButtons = new QHBoxLayout;
    listButtons->setSpacing(0);
    addButton_ = new QToolButton(this);
    addButton_->setText(QStringLiteral("+"));
    addButton_->setAccessibleName(profilesPaneText("New profile", "Profiles list add button accessibility name"));
    addButton_->setToolTip(addButton_->accessibleName());
    connect(addButton_, &QToolButton::clicked, this, &ProfilesPreferencesPane::newProfile);
    removeButton_ = new QToolButton(this);
    removeButton_->setText(QStringLiteral("−"));
    removeButton_->setAccessibleName(
        profilesPaneText("Remove profile", "Profiles list remove button accessibility name"));
    removeButton_->setToolTip(removeButton_->accessibleName());
    connect(removeButton_, &QToolButton::clicked, this, &ProfilesPreferencesPane::removeProfile);
    auto* actionMenu = new QMenu(this);
    renameAction_ = actionMenu->addAction(profilesPaneText("Rename profile…", "Profile rename menu item"));
    connect(renameAction_, &QAction::triggered, this, &ProfilesPreferencesPane::renameProfile);
    // The same undo and redo as the keys, named after what they undo.
    actionMenu->addSeparator();
    // These are the same QAction objects the shortcuts use, so one setEnabled or setText in
    // refreshControls changes menu and keys together.
    actionMenu->addAction(undoAction_);
    actionMenu->addAction(redoAction_);
    auto* actionSegment = new MenuSegmentButton(this);
    actionSegment->setText(QStringLiteral("⋯"));
    actionSegment->setSegmentMenu(actionMenu);
    actionSegment->setAccessibleName(profilesPaneText("Profile actions", "Profiles list action menu accessibility name"));
    actionSegment->setToolTip(actionSegment->accessibleName());
    actionButton_ = actionSegment;
    listButtons->addWidget(addButton_);
    listButtons->addWidget(removeButton_);
    listButtons->addWidget(actionButton_);
    listButtons->addStretch(1);
    listColumn->addLayout(listButtons);
    body->addLayout(listColumn);

    auto* detail = new QVBoxLayout;
    loadError_ = new QLabel(this);
    loadError_->setTextFormat(Qt::PlainText);
    loadError_->setWordWrap(true);
    loadError_->setVisible(false);
    detail->addWidget(loadError_);
    editor_ = new ProfileEditorView(env_.editor, this);
    detail->addWidget(editor_, 1);
    body->addLayout(detail, 1);
    layout->addLayout(body, 1);

    // Help on the left, Revert and Apply on the right.
    auto* bottom = new QHBoxLayout;
    auto* help = new HelpButton([this] {
        if (env_.openHelp) env_.openHelp(profilesPaneAnchor);
    }, this);
    bottom->addWidget(help);
    bottom->addStretch(1);
    revertButton_ = new QPushButton(profilesPaneText("Revert", "Profiles pane revert button"), this);
    applyButton_ = new QPushButton(profilesPaneText("Apply", "Profiles pane apply button"), this);
    connect(revertButton_, &QPushButton::clicked, this, &ProfilesPreferencesPane::revert);
    // The result of apply() matters to commitEditing, which decides on it whether the pane may be
    // left; here a failure has already been shown in its own box.
    connect(applyButton_, &QPushButton::clicked, this, [this] { apply(); });
    bottom->addWidget(revertButton_);
    bottom->addWidget(applyButton_);
    layout->addLayout(bottom);
}

// Takes the raw number so that a value without an entry can be shown too. For 7, findData gives -1
// and the pop-up falls back to the entry with data 2, Manual, while shownMode_ and the hint still
// work with 7.
void ProfilesPreferencesPane::showSwitchingMode(int profileType) {
    shownMode_ = profileType;
    const int index = modeSelector_->findData(profileType);
    modeSelector_->setCurrentIndex(index >= 0 ? index : modeSelector_->findData(2));
    modeHint_->setText(QString::fromStdString(profileSelectionHint(profileType)));
    updateSchedulingRemark();
    refreshControls();
}

// shownMode_ has to be set before this is called. In automatic mode the remark stays hidden even
// while the schedule imposes a profile. The callback is asked afresh on each call, but nothing
// here calls again when a scheduled period starts or ends.
void ProfilesPreferencesPane::updateSchedulingRemark() {
    const bool forced = env_.scheduleForcesProfile && env_.scheduleForcesProfile();
    schedulingRemark_->setVisible(forced && shownMode_ != static_cast<int>(ProfileType::automatic));
}

void ProfilesPreferencesPane::paneWillAppear() {
    // A session that is still there is kept with its edits, so a second call without
    // paneDidDisappear in between loads nothing.
    if (commands_.session() || !env_.store) return;
    const std::optional<std::int64_t> current = commands_.activeProfileId();
    // A returned error means the load failed. The method then leaves before pendingPreselect_ is
    // reset, so a profile asked for by the opener is still wanted the next time the pane appears.
    if (const auto error = commands_.load(*env_.store)) {
        profilesPaneLog().error("Unable to read the profiles: {}", error->description);
        loadError_->setText(
            profilesPaneText("The profiles could not be read.", "Profiles pane, the store could not be read") +
            QLatin1Char('\n') + QString::fromStdString(error->description));
        loadError_->setVisible(true);
        refreshControls();
        return;
    }
    loadError_->setVisible(false);
    // Registered after the load, on the new session, because drop() discards the session each time
    // the pane disappears.
    commands_.session()->onChange([this] { sessionChanged(); });
    // The rows have to be there before showsProfile and selectProfile below, which look ids up
    // among them.
    refreshOutline();
    // A profile asked for by the opener, else the active one.
    const bool preselected = pendingPreselect_ && outline_->showsProfile(*pendingPreselect_);
    // If the opener asked for 12 and 12 is in the outline, 12 is selected; if 12 no longer exists,
    // the active profile is. The request is then forgotten either way.
    const std::optional<std::int64_t> wanted = preselected ? pendingPreselect_ : current;
    pendingPreselect_.reset();
    commands_.setShown(std::nullopt);
    outline_->selectProfile(wanted);
    // With no row selected, the outline may have had no change to report, so the editor is emptied
    // by a direct call.
    if (!outline_->selectedProfileId()) showSelected(std::nullopt);
    updateSchedulingRemark();
    refreshControls();
}

void ProfilesPreferencesPane::paneDidDisappear() {
    // reject() emits finished at once, and the sheet's handler clears nameSheet_ and stops there
    // since the result is not Accepted.
    if (nameSheet_) nameSheet_->reject();
    // The editor lets go of the session before drop() discards it. The rows are emptied
    // afterwards; should that change the selection, showSelected finds no session and gives the
    // editor none.
    editor_->edit(nullptr, std::nullopt);
    commands_.drop();
    outline_->setRows({});
    refreshControls();
}

// Before the session is loaded the id is only remembered, for paneWillAppear to use. Afterwards an
// id that is not in the outline is ignored, because passing it to selectProfile would clear the
// present selection.
void ProfilesPreferencesPane::preselectProfile(std::int64_t profileId) {
    if (!commands_.session()) {
        pendingPreselect_ = profileId;
        return;
    }
    // Selected by id: two profiles may show the same name.
    if (outline_->showsProfile(profileId)) outline_->selectProfile(profileId);
}

// Calls done at once when there is nothing to ask or when another sheet is open, and otherwise
// later, when the box is answered. The caller must not take the return of this method as leave to
// close.
void ProfilesPreferencesPane::commitEditing(std::function<void(bool mayLeave)> done) {
    if (!commands_.mustAskBeforeLeaving()) {
        done(true);
        return;
    }
    if (message_ || nameSheet_) {
        // A sheet is up already: the user answers that one first.
        done(false);
        return;
    }
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);  // names a profile
    box->setText(QString::fromStdString(commands_.leavingMessage()));
    box->setInformativeText(profilesPaneText("Do you want to save and apply these modifications now ?",
                                             "Profiles preferences confirmation sheet informative text"));
    QPushButton* applyChoice =
        box->addButton(profilesPaneText("Apply", "Profiles close dialog apply"), QMessageBox::AcceptRole);
    QPushButton* cancelChoice =
        box->addButton(profilesPaneText("Cancel", "Profiles close dialog cancel"), QMessageBox::RejectRole);
    QPushButton* revertChoice =
        box->addButton(profilesPaneText("Revert", "Profiles close dialog revert"), QMessageBox::DestructiveRole);
    box->setDefaultButton(applyChoice);
    // Escape, or closing the box, counts as Cancel and so ends in done(false) with the edits kept.
    box->setEscapeButton(cancelChoice);
    connect(box, &QMessageBox::finished, this, [this, box, applyChoice, revertChoice, done = std::move(done)] {
        QAbstractButton* chosen = box->clickedButton();
        // The box is the sender of the signal being handled, so it is deleted later from the event
        // loop and not here.
        box->deleteLater();
        // Cleared before apply() runs: a failed apply puts its own box into message_, and clearing
        // it afterwards would lose track of that one.
        message_ = nullptr;
        if (chosen == applyChoice) {
            // A failed apply keeps the pane (and the window) with the edits; the failure is shown.
            done(apply());
        } else if (chosen == revertChoice) {
            revert();
            done(true);
        } else {
            done(false);
        }
    });
    showMessage(box);
}

// Call this after setInformativeText: the label looked for below is created by that call, and Qt
// gives it this object name. open() returns at once, so the answer arrives through finished, and
// each caller connects that beforehand. While message_ is set, commitEditing refuses to open a
// second sheet.
void ProfilesPreferencesPane::showMessage(QMessageBox* box) {
    // The informative text guesses its format on its own; an error's words or a name in it stay plain.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
    }
    box->setWindowModality(Qt::WindowModal);
    message_ = box;
    box->open();
}

void ProfilesPreferencesPane::newProfile() {
    if (!commands_.session() || nameSheet_) return;
    auto* sheet = new ProfileNameSheet(
        [this](const std::string& name) {
            // An empty result means no objection to the name.
            return commands_.session() ? commands_.session()->checkName(name) : std::nullopt;
        },
        std::nullopt, std::nullopt, this);
    nameSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        sheet->deleteLater();
        nameSheet_ = nullptr;
        // The session is tested again since time has passed while the sheet was open.
        if (result != QDialog::Accepted || !commands_.session()) return;
        // Read when the sheet is accepted, not when it opens, so the new profile starts with the
        // states of that moment. Without the callback it starts with none set.
        ApplicationStates states = env_.editor.liveApplicationStates ? env_.editor.liveApplicationStates()
                                                                     : ApplicationStates{};
        auto created = commands_.create(sheet->chosenName(), std::move(states));
        if (auto* refusal = std::get_if<ProfileRefusal>(&created)) {
            showRefusal(*refusal);
            return;
        }
        // No refreshOutline stands here: the new row has to have come through sessionChanged
        // already, as selecting an id that is not shown would clear the selection.
        outline_->selectProfile(std::get<std::int64_t>(created));
    });
    sheet->open();
}

void ProfilesPreferencesPane::renameProfile() {
    // mayRenameShown has to be asked first, because the next lines dereference the shown draft and
    // its id without a test.
    if (nameSheet_ || !commands_.mayRenameShown()) return;
    const ProfileDraft* shown = commands_.shownDraft();
    // The id is kept by value for both lambdas, so the new name goes to the profile the sheet was
    // opened for and not to whichever is shown when it closes.
    const std::int64_t id = *commands_.shown();
    const QString name = QString::fromStdString(shown->profile.localizedName());
    const QString info = QString::fromStdString(fillLocalizedFormat(
        localized("Enter a new name for the profile \"%@\"", "Profile rename informative text"), {name.toStdString()}));
    auto* sheet = new ProfileNameSheet(
        [this, id](const std::string& candidate) {
            // Unlike for a new profile, the id is passed along, so the check knows which profile
            // the name is meant for.
            return commands_.session() ? commands_.session()->checkName(candidate, id) : std::nullopt;
        },
        info, name, this);
    nameSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, id](int result) {
        sheet->deleteLater();
        nameSheet_ = nullptr;
        if (result != QDialog::Accepted) return;
        const auto renamed = commands_.rename(id, sheet->chosenName());
        if (renamed.refusal) {
            showRefusal(*renamed.refusal);
            return;
        }
        if (renamed.changed) rereadEditor();
    });
    sheet->open();
}

// A refusal is shown and leaves the selection alone. After a removal the outline may have no
// selection left, and the active profile takes its place.
void ProfilesPreferencesPane::removeProfile() {
    const auto removed = commands_.removeShown();
    if (removed.refusal) {
        showRefusal(*removed.refusal);
        return;
    }
    if (removed.changed) selectActiveWhenNothingIs();
}

void ProfilesPreferencesPane::selectActiveWhenNothingIs() {
    // The shown profile went (removed, or made in the session and reverted): the active one is shown instead.
    if (outline_->selectedProfileId()) return;
    outline_->selectProfile(commands_.activeProfileId());
}

// True means the pane may be left: either the edits were written or there was no session or store
// to write. False means the write failed and the edits are still in the session.
bool ProfilesPreferencesPane::apply() {
    if (!commands_.session() || !env_.store) return true;
    // Runs before the write, so that the states it puts into the active profile are in place when
    // the edits are laid over them.
    if (env_.beforeApply) env_.beforeApply();
    const auto applied = commands_.apply(*env_.store);
    if (applied.failure) {
        profilesPaneLog().error("Error saving profile edit : {}, the edits are kept", applied.failure->description);
        // sessionChanged stays silent while an apply is running, so the buttons are brought up to
        // date here.
        refreshControls();
        showApplyFailure(*applied.failure);
        return false;
    }
    // The one shown stays shown under its store id.
    if (applied.shownMoved) outline_->renameSelection(applied.shownMoved->first, applied.shownMoved->second);
    rereadEditor();
    refreshOutline();
    refreshControls();
    // Comes last, when editor, outline and buttons already show the applied state, since the
    // callback runs code outside the pane.
    if (env_.profilesApplied) env_.profilesApplied(applied.activeProfileChanged);
    return true;
}

void ProfilesPreferencesPane::revert() {
    if (!commands_.revert()) return;
    // Selecting the active profile already loads the editor, but if the shown profile survived the
    // revert the selection does not change, and only the call below makes the editor drop the
    // reverted values.
    selectActiveWhenNothingIs();
    rereadEditor();
}

// Without a session the editor gets neither session nor id, which empties it in the same way as
// paneDidDisappear does.
void ProfilesPreferencesPane::rereadEditor() {
    // The editor does not follow the session: after a change made here it reads the profile again.
    editor_->edit(commands_.session(), commands_.session() ? commands_.shown() : std::nullopt);
}

void ProfilesPreferencesPane::showRefusal(ProfileRefusal refusal) {
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(profilesPaneText("The profile cannot be changed this way.", "Profiles pane refusal message"));
    box->setInformativeText(QString::fromStdString(describe(refusal)));
    box->addButton(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, this, [this, box] {
        box->deleteLater();
        message_ = nullptr;
    });
    showMessage(box);
}

void ProfilesPreferencesPane::showApplyFailure(const StoreError& error) {
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Critical);
    box->setTextFormat(Qt::PlainText);  // the store's own words may quote names
    box->setText(profilesPaneText("The profiles could not be saved.", "Profiles pane, apply failed message"));
    box->setInformativeText(
        profilesPaneText("Your modifications are kept: apply them again later or revert them.",
                         "Profiles pane, apply failed informative text") +
        QStringLiteral("\n\n") + QString::fromStdString(error.description));
    box->addButton(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, this, [this, box] {
        box->deleteLater();
        message_ = nullptr;
    });
    showMessage(box);
}

void ProfilesPreferencesPane::sessionChanged() {
    // Apply reports its new ids itself once it is done.
    if (commands_.applying()) return;
    refreshOutline();
    refreshControls();
}

// Without a session the rows stay as they are; paneDidDisappear clears them itself. The order is
// that of profileIds(), and an id without a draft is left out.
void ProfilesPreferencesPane::refreshOutline() {
    const ProfileEditSession* session = commands_.session();
    if (!session) return;
    std::vector<Profile> profiles;
    for (std::int64_t id : session->profileIds()) {
        if (const ProfileDraft* draft = session->draft(id)) profiles.push_back(draft->profile);
    }
    outline_->setRows(profileOutline(profiles, commands_.activeProfileId()));
}

void ProfilesPreferencesPane::showSelected(std::optional<std::int64_t> profileId) {
    // Set first, because rereadEditor, rename and remove go by commands_.shown(), and
    // refreshControls below asks commands_ what is allowed now.
    commands_.setShown(profileId);
    editor_->edit(commands_.session(), commands_.session() ? profileId : std::nullopt);
    refreshControls();
}

// The one place that enables the buttons and actions; call it after anything that changes the
// session, the shown profile or the active one. It also works without a session, as in the
// constructor.
void ProfilesPreferencesPane::refreshControls() {
    const ProfilesCommandsEnabled on = commands_.enabled();
    applyButton_->setEnabled(on.apply);
    revertButton_->setEnabled(on.revert);
    addButton_->setEnabled(on.add);
    removeButton_->setEnabled(on.remove);
    renameAction_->setEnabled(on.rename);
    undoAction_->setEnabled(on.undo);
    redoAction_->setEnabled(on.redo);
    const QString undo = profilesPaneText("Undo", "Profiles pane undo");
    const QString redo = profilesPaneText("Redo", "Profiles pane redo");
    // With an undoName of "Rename" the menu reads "Undo Rename"; with nothing to undo it goes back
    // to plain "Undo", so no old name lingers.
    undoAction_->setText(on.undo ? undo + QLatin1Char(' ') + QString::fromStdString(on.undoName) : undo);
    redoAction_->setText(on.redo ? redo + QLatin1Char(' ') + QString::fromStdString(on.redoName) : redo);
}

}  // namespace kestovar::ui
