/*
 * Builds the General pane and ties its controls to the stored settings. A user's action goes from
 * the control to a write of its key; for the signal kind, the sound and the billing day, an
 * observation carries a stored change back to the control. Code that fills the pop-up, the slider
 * or the day field blocks that control's signals, so showing a value is not taken for a choice.
 * The constructor creates the controls first, since the connections and observers that follow use
 * them.
 */
#include "app/ui/preferences/general/GeneralPreferencesPane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/UserToggle.h"
#include "app/ui/frame/controls/forms/IntegerOnlyNumberFormatter.h"
#include "app/ui/preferences/general/CanberraSoundPlayer.h"
#include "app/ui/preferences/general/SoundTimeoutMap.h"
#include "app/ui/preferences/general/SoundTimeoutSlider.h"
#include "app/ui/preferences/window/PaneIcons.h"
#include "platform/bundle/Localized.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {
namespace {

QString generalText(const char* text, const char* comment) { return QString::fromStdString(localized(text, comment)); }

// Sets a value without the control reporting it as the user's.
template <typename Widget, typename Set>
void withoutSignals(Widget* widget, Set set) {
    // The earlier state is put back afterwards, not simply false, so a call made while signals are
    // already blocked does not unblock them too early.
    const bool blocked = widget->blockSignals(true);
    set();
    widget->blockSignals(blocked);
}

}  // namespace

GeneralPreferencesPane::GeneralPreferencesPane(GeneralPaneEnvironment environment, QWidget* parent)
    : PreferencePane(parent), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("GeneralPreferences"));
    setAccessibleName(toolbarLabel());
    // The pop-up is filled from this list in the same order, and soundChosen uses the pop-up's
    // index to find the sound here. The list must therefore keep its order once the pane is built.
    sounds_ = themeSounds(environment_.soundFolders ? *environment_.soundFolders : soundDataFolders());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);

    auto* heading = new QLabel(generalText("When an application is blocked:", "General pane: heading of the signal kinds"), this);
    column->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(16, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    // Button ids are the stored "SoundType" values 0 to 3, and also the grid rows. Both arrays
    // below follow that numbering, so moving an entry would change the meaning of a setting
    // already stored.
    soundTypes_ = new QButtonGroup(this);
    const char* kSoundTypeTitles[] = {"Do nothing", "Play a sound:", "Say the application's name",
                                      "Show a notification"};
    const char* kSoundTypeNames[] = {"noneRadioButton", "playSoundRadioButton", "sayAppNameRadioButton",
                                     "showNotificationRadioButton"};
    for (int type = 0; type < 4; ++type) {
        auto* button = new QRadioButton(generalText(kSoundTypeTitles[type], "General pane: a way to signal a blocked application"), this);
        button->setObjectName(QString::fromLatin1(kSoundTypeNames[type]));
        soundTypes_->addButton(button, type);
        // A click, the arrow keys and a screen reader's Toggle (which sends no click) alike store the choice.
        onUserToggle(button, this, [type](bool on) {
            // Only a switch to on is stored; a button going off must not write its own number over
            // the new choice.
            if (on) keys::soundType().write(type);
        });
        // Row 1, "Play a sound:", takes a single column to leave room for the pop-up beside it;
        // the other rows span both.
        grid->addWidget(button, type, 0, 1, type == 1 ? 1 : 2);
    }
    soundPopup_ = new QComboBox(this);
    soundPopup_->setObjectName(QStringLiteral("soundSelectionPopup"));
    soundPopup_->setAccessibleName(generalText("Sound", "General pane: accessible name of the sound pop-up"));
    soundPopup_->setPlaceholderText(generalText("Choose a sound", "General pane: sound pop-up with no sound chosen"));
    useReadablePlaceholder(soundPopup_);
    soundPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    soundPopup_->setMinimumContentsLength(14);
    // Shown as words; the event id stays the item's data, and is what is stored.
    for (const ThemeSound& sound : sounds_) soundPopup_->addItem(soundTitle(sound.name), sound.name);
    grid->addWidget(soundPopup_, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto* timeoutLabel = new QLabel(generalText("Signal the same application again after:", "General pane: label of the quiet-time slider"), this);
    column->addSpacing(6);
    column->addWidget(timeoutLabel);
    timeoutSlider_ = new SoundTimeoutSlider(this);
    timeoutSlider_->setObjectName(QStringLiteral("timeoutSlider"));
    timeoutSlider_->setAccessibleName(generalText("Quiet time", "General pane: accessible name of the quiet-time slider"));
    timeoutLabel->setBuddy(timeoutSlider_);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(16, 0, 0, 0);
    // The labels at the two ends come from the same table as the slider's positions: position 0
    // gives "1 minute" and position 7 "Only once", before translation.
    auto* shortest = new QLabel(QString::fromStdString(soundTimeoutLabel(0)), this);
    auto* longest = new QLabel(QString::fromStdString(soundTimeoutLabel(soundTimeoutOnlyOncePosition)), this);
    sliderRow->addWidget(shortest);
    sliderRow->addWidget(timeoutSlider_, 1);
    sliderRow->addWidget(longest);
    column->addLayout(sliderRow);
    infoText_ = new QLabel(this);
    infoText_->setObjectName(QStringLiteral("infoText"));
    infoText_->setWordWrap(true);
    infoText_->setContentsMargins(16, 0, 0, 0);
    column->addWidget(infoText_);

    auto* dayRow = new QHBoxLayout;
    auto* dayLabel = new QLabel(generalText("Billing month starts on day:", "General pane: label of the day-of-month field"), this);
    billingDay_ = new QLineEdit(this);
    billingDay_->setObjectName(QStringLiteral("billingDayField"));
    billingDay_->setAccessibleName(generalText("Billing month start day", "General pane: accessible name of the day-of-month field"));
    billingDay_->setToolTip(generalText("A day from 1 to 31; in shorter months the period starts on the last day.", "General pane: tooltip of the day-of-month field"));
    billingDay_->setMaxLength(2);
    billingDay_->setFixedWidth(billingDay_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 16);
    dayFormatter_ = new IntegerOnlyNumberFormatter(billingDay_);
    dayFormatter_->setMinimum(1);
    dayFormatter_->setMaximum(31);
    billingDay_->setValidator(dayFormatter_);
    dayLabel->setBuddy(billingDay_);
    dayRow->addWidget(dayLabel);
    dayRow->addWidget(billingDay_);
    dayRow->addStretch(1);
    column->addSpacing(6);
    column->addLayout(dayRow);
    column->addStretch(1);
    column->addLayout(paneHelpRow(this, toolbarLabel(), helpAnchor(), environment_.openHelp));

    // activated is sent for a user's choice only, and also when the current item is picked again,
    // so a sound can be heard once more without choosing another first.
    connect(soundPopup_, &QComboBox::activated, this, [this](int index) { soundChosen(index); });
    // valueChanged, unlike activated, also reports values set by code, which is why the first
    // reading below is done with signals blocked.
    connect(timeoutSlider_, &QSlider::valueChanged, this, [this] { timeoutMoved(); });
    connect(billingDay_, &QLineEdit::editingFinished, this, [this] { commitBillingDay(); });

    // The observers hold a QPointer in place of a bare this: it turns null when the pane is
    // destroyed, and a notice that arrives later does nothing.
    QPointer<GeneralPreferencesPane> guard(this);
    observations_.push_back(keys::soundType().observe([guard](const std::int64_t& type) {
        if (guard) guard->showSoundType(type);
    }));
    observations_.push_back(keys::soundEffect().observe([guard](const std::optional<std::string>& name) {
        if (guard) guard->showSoundEffect(name);
    }));
    // setText also clears the field's modified mark. A day changed elsewhere thus replaces one
    // being typed, and the destructor then finds nothing to commit.
    observations_.push_back(keys::billingStartDay().observe([guard](const std::int64_t& day) {
        if (guard) withoutSignals(guard->billingDay_, [&] { guard->billingDay_->setText(QString::number(day)); });
    }));
    // Read once: a stored time between two positions stays as it is until the slider moves.
    withoutSignals(timeoutSlider_, [&] { timeoutSlider_->setTimeoutValue(keys::soundTimeout().read()); });
    // With the signals blocked, timeoutMoved did not run, so the explanation has to be filled in
    // here.
    updateTimeoutHelp();

    // Fixed last, when all rows and the help text are in place: at least 520 wide, and as high as
    // the layout asks.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

GeneralPreferencesPane::~GeneralPreferencesPane() {
    // A day typed and not yet committed is kept, as leaving the field would keep it; QWidget's
    // destructor then takes the focus away from the field when this is no pane any more.
    if (billingDay_->isModified()) commitBillingDay();
    // The connected lambda calls into this pane, whose members are already gone when the base
    // class destroys the field; cutting the connection keeps a late editingFinished from reaching
    // them.
    billingDay_->disconnect(this);
}

QString GeneralPreferencesPane::identifier() const { return QStringLiteral("GeneralPreferences"); }

QString GeneralPreferencesPane::toolbarLabel() const {
    return generalText("General", "Toolbar item name for the general preferences pane");
}

QIcon GeneralPreferencesPane::toolbarImage() const {
    return paneIcon({QStringLiteral("preferences-system"), QStringLiteral("preferences-desktop"),
                     QStringLiteral("configure")},
                    PaneGlyph::gear);
}

QString GeneralPreferencesPane::helpAnchor() const { return QStringLiteral("NotificationPreferences"); }

// Null for a number outside 0 to 3, as the group has no button with that id.
QAbstractButton* GeneralPreferencesPane::soundTypeButton(int type) const { return soundTypes_->button(type); }

// A stored value outside 1 to 3, such as -1 or 7, selects "Do nothing".
void GeneralPreferencesPane::showSoundType(std::int64_t type) {
    const int shown = type >= 1 && type <= 3 ? static_cast<int>(type) : 0;
    showChecked(soundTypes_->button(shown), true);
}

// Matches the stored event id against the items' data, not their titles. With no stored name, or
// one the theme does not have, the index is -1 and the placeholder appears; the setting itself is
// not rewritten.
void GeneralPreferencesPane::showSoundEffect(const std::optional<std::string>& name) {
    const int index = name ? soundPopup_->findData(QString::fromStdString(*name), Qt::UserRole, Qt::MatchExactly) : -1;
    withoutSignals(soundPopup_, [&] { soundPopup_->setCurrentIndex(index); });
}

// Stores the event id before playing, so the choice is kept even when the sound cannot be played.
// The kind of signal is left alone: choosing a sound does not select "Play a sound:".
void GeneralPreferencesPane::soundChosen(int index) {
    if (index < 0 || index >= static_cast<int>(sounds_.size())) return;
    const ThemeSound& sound = sounds_[static_cast<size_t>(index)];
    keys::soundEffect().write(sound.name.toStdString());
    if (environment_.playSound) {
        environment_.playSound(sound);
        return;
    }
    // Created at the first sound that needs it and then kept, because only the same player can
    // cancel the sound it started before.
    if (!player_) player_ = std::make_unique<CanberraSoundPlayer>();
    player_->play(sound);
}

// Writes the time of the position, not its number: position 3 stores 600, and the last one stores
// -1.
void GeneralPreferencesPane::timeoutMoved() {
    keys::soundTimeout().write(timeoutSlider_->timeoutValue());
    updateTimeoutHelp();
}

// Describes the position shown, not the stored number: a stored 900 sits at position 3, so the
// text speaks of 10 minutes. The same sentence becomes the slider's accessible description.
void GeneralPreferencesPane::updateTimeoutHelp() {
    infoText_->setText(QString::fromStdString(
        soundTimeoutHelpText(timeoutSlider_->timeoutValue(), timeoutSlider_->accessibilityValue().toStdString())));
    timeoutSlider_->setAccessibleDescription(infoText_->text());
}

// Stores the day if the formatter accepts the text; otherwise the field goes back to the stored
// day and nothing is written. Runs when editing ends and, for a day still uncommitted, from the
// destructor.
void GeneralPreferencesPane::commitBillingDay() {
    if (const auto day = dayFormatter_->committedValue(billingDay_->text()))
        keys::billingStartDay().write(*day);
    else
        billingDay_->setText(QString::number(keys::billingStartDay().read()));
    // Clears the mark the destructor looks at, so a day already handled is not committed a second
    // time.
    billingDay_->setModified(false);
}

}  // namespace kestovar::ui
