/*
 * Builds a column of check boxes, each tied to one boolean settings key, with the help row at its
 * foot. The constructor calls addOption once per option, in the order seen on screen, and then
 * freezes the pane at the size its layout asks for. Within addOption the two directions run apart:
 * a user's toggle writes the key, and the key's observation brings the stored value back to the
 * box through showChecked. optionBox searches boxes_ by key name, and observations_ holds what
 * key.observe returned for as long as the pane lives.
 */
#include "app/ui/preferences/window/AdvancedPreferencesPane.h"

#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/frame/base/UserToggle.h"
#include "app/ui/preferences/window/PaneIcons.h"
#include "platform/bundle/Localized.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

QString advancedText(const char* text, const char* comment) { return QString::fromStdString(localized(text, comment)); }

}  // namespace

AdvancedPreferencesPane::AdvancedPreferencesPane(OpenHelp openHelp, QWidget* parent) : PreferencePane(parent) {
    setObjectName(QStringLiteral("AdvancedPreferences"));
    setAccessibleName(toolbarLabel());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(4);

    column->addWidget(addOption(
        keys::fullLockdown(),
        advancedText("Full lockdown", "Advanced pane: check box that lets blocking reach system services"),
        advancedText("Blocking also reaches the system services that are otherwise always left connected.",
                     "Advanced pane: explanation of full lockdown")));
    // An empty explanation makes addOption return the bare box, with no label under it and no
    // tooltip.
    column->addWidget(addOption(
        keys::showAccessesInMenuBar(),
        advancedText("Flash the tray icon when an access is blocked", "Advanced pane: check box for the icon's flash on a blocked access"),
        {}));
    column->addWidget(addOption(
        keys::showAllApplications(),
        advancedText("Show all applications", "Advanced pane: check box that shows every application in the list"),
        advancedText("Hidden system components and applications without recent traffic are listed too.",
                     "Advanced pane: explanation of showing all applications")));
    column->addWidget(addOption(
        keys::disableHistoryRecording(),
        advancedText("Do not record usage history", "Advanced pane: check box that stops recording the usage history"),
        advancedText("New traffic is not written to the history; what is recorded already stays.",
                     "Advanced pane: explanation of not recording the usage history")));
    column->addSpacing(10);
    auto* windowHeading =
        new QLabel(advancedText("Detached popover:", "Advanced pane: heading of the detached popover's options"), this);
    column->addWidget(windowHeading);
    column->addWidget(addOption(
        keys::popoverStaysOnTop(),
        advancedText("Stays on top of other windows", "Advanced pane: check box for keeping the detached popover on top"),
        {}));
    column->addWidget(addOption(
        keys::clickIconToClose(),
        advancedText("Clicking the tray icon closes it", "Advanced pane: check box for closing the detached popover from the icon"),
        {}));
    column->addWidget(addOption(
        keys::closeToReattach(),
        advancedText("Closing it attaches it to the tray icon again", "Advanced pane: check box for reattaching on close"),
        {}));
    column->addStretch(1);
    // openHelp is moved out here, so nothing after this line may use it. The row has to be in the
    // column before the size is fixed below, or the help button would not count in the height.
    column->addLayout(paneHelpRow(this, toolbarLabel(), helpAnchor(), std::move(openHelp)));
    // The texts decide the height: a larger font grows the pane instead of clipping it.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

// The toggle handler keeps a reference to the key, not a copy, so the key must outlive the box; a
// temporary passed here would leave that reference dangling.
QWidget* AdvancedPreferencesPane::addOption(const Key<bool>& key, const QString& title, const QString& explanation) {
    auto* box = new QCheckBox(title, this);
    const QString name = QString::fromStdString(key.name());
    box->setObjectName(name);
    box->setAccessibleName(title);
    if (!explanation.isEmpty()) box->setAccessibleDescription(explanation);
    box->setToolTip(explanation);
    boxes_.emplace_back(name, box);
    // A click, Space or a screen reader's Toggle is the user's choice; showing a stored value writes nothing back.
    onUserToggle(box, this, [&key](bool checked) { key.write(checked); });
    // The current value at once, then each change, from this window or elsewhere,
    // shown on the widget's thread (a write may come from any thread).
    QPointer<QCheckBox> guard(box);
    // The value is copied into the posted call because the reference need not outlive this
    // callback, and the guard is tested again there since the box may be gone by the time the call
    // runs.
    observations_.push_back(key.observe([guard](const bool& on) {
        if (!guard) return;
        QMetaObject::invokeMethod(guard.data(), [guard, on] {
            if (guard) showChecked(guard.data(), on);
        });
    }));
    if (explanation.isEmpty()) return box;
    // The explanation sits under its box, indented to the box's text.
    auto* group = new QWidget(this);
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // The box was created as the pane's child; it moves into the group so that box and label are
    // laid out, shown and destroyed together.
    box->setParent(group);
    rows->addWidget(box);
    auto* note = new QLabel(explanation, group);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // Indicator width plus the gap before the text: with 16 and 6 pixels the note starts 22 pixels
    // in, level with the title.
    note->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                 box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
                             0, 0, 0);
    QFont small = note->font();
    // pointSizeF is -1 for a font set in pixels, and scaling that would be meaningless, so such a
    // note keeps its size; a 10 point font becomes 9 point.
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.9);
        note->setFont(small);
    }
    rows->addWidget(note);
    return group;
}

QCheckBox* AdvancedPreferencesPane::optionBox(const QString& keyName) const {
    for (const auto& [name, box] : boxes_)
        if (name == keyName) return box;
    return nullptr;
}

QString AdvancedPreferencesPane::identifier() const { return QStringLiteral("AdvancedPreferences"); }

QString AdvancedPreferencesPane::toolbarLabel() const {
    return QString::fromStdString(localized("Advanced", "Toolbar item name for the advanced preferences pane"));
}

QIcon AdvancedPreferencesPane::toolbarImage() const {
    return paneIcon({QStringLiteral("preferences-other"), QStringLiteral("applications-system"),
                     QStringLiteral("preferences-system")},
                    PaneGlyph::gears);
}

QString AdvancedPreferencesPane::helpAnchor() const { return QStringLiteral("AdvancedPreferences"); }

}  // namespace kestovar::ui
