#pragma once
// The General pane: how the application signals that it blocked an
// application (not at all, a sound, the application's name spoken, a
// notification), which sound, how long it stays quiet before signalling the
// same application again, and the day the billing month starts. Every control
// writes its setting at once and follows changes made elsewhere.
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/preferences/general/ThemeSounds.h"
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PaneHelpRow.h"
#include "platform/defaults/UserDefaults.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;

namespace kestovar::ui {

class CanberraSoundPlayer;
class IntegerOnlyNumberFormatter;
class SoundTimeoutSlider;

struct GeneralPaneEnvironment {
    OpenHelp openHelp;
    // Plays a chosen sound once; without one the pane plays it through libcanberra.
    std::function<void(const ThemeSound&)> playSound;
    // Where the sound theme is looked for; soundDataFolders() when absent.
    std::optional<QStringList> soundFolders;
};

class GeneralPreferencesPane : public PreferencePane {
    Q_OBJECT
public:
    explicit GeneralPreferencesPane(GeneralPaneEnvironment environment, QWidget* parent = nullptr);
    ~GeneralPreferencesPane() override;

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;

    // The radio button of a "SoundType" value: 0 none, 1 sound, 2 name, 3 notification.
    QAbstractButton* soundTypeButton(int type) const;
    QComboBox* soundPopup() const { return soundPopup_; }
    SoundTimeoutSlider* timeoutSlider() const { return timeoutSlider_; }
    QLabel* timeoutHelp() const { return infoText_; }
    QLineEdit* billingDayField() const { return billingDay_; }
    const std::vector<ThemeSound>& sounds() const { return sounds_; }

private:
    void showSoundType(std::int64_t type);
    void showSoundEffect(const std::optional<std::string>& name);
    void soundChosen(int index);
    void timeoutMoved();
    void updateTimeoutHelp();
    void commitBillingDay();

    GeneralPaneEnvironment environment_;
    std::vector<ThemeSound> sounds_;
    QButtonGroup* soundTypes_ = nullptr;
    QComboBox* soundPopup_ = nullptr;
    SoundTimeoutSlider* timeoutSlider_ = nullptr;
    QLabel* infoText_ = nullptr;
    QLineEdit* billingDay_ = nullptr;
    IntegerOnlyNumberFormatter* dayFormatter_ = nullptr;
    std::unique_ptr<CanberraSoundPlayer> player_;
    std::vector<DefaultsObservation> observations_;
};

}  // namespace kestovar::ui
