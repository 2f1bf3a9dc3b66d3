#pragma once
// The profile row's usage bar: a rounded 18-pixel bar filled with the used
// fraction of the active profile's allowance, blue, orange past the warning
// level and red past the alarm level, the profile's name at the left and the
// used bytes at the right. Under the pointer, or with the keyboard on it, the
// labels give way to a pull-down button named after the active profile whose
// menu lists the selectable profiles and "Profiles preferences…". The bar only
// reports a choice; what is shown always follows the values it is given.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "app/profiles/ExtendedAppState.h"
#include "app/ui/usage/profile/ProfileBarLogic.h"

class QMenu;
class QPushButton;
class QVariantAnimation;

namespace kestovar::ui {

struct ProfileBarValues {
    // The menu lists its selectable profiles; the button names the active one from all profiles.
    PresentationProfileSet profileList;
    // Used fraction of the allowance; drawn clamped to 0...1.
    double progress = 0;
    // Whether the menu lists the profiles.
    bool selectableProfiles = false;
    std::optional<std::int64_t> selectedProfileId;
    std::optional<QString> title;
    std::optional<QString> subTitle;
    double warningThreshold = std::numeric_limits<double>::infinity();
    double alarmThreshold = std::numeric_limits<double>::infinity();
    bool operator==(const ProfileBarValues&) const = default;
};

class ProfileProgressBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 18;
    static constexpr double kCornerRadius = 9;
    static constexpr double kLabelInset = 8;
    static constexpr double kButtonLeadingInset = -3;
    static constexpr double kShadowRadius = 1.5;
    static constexpr int kHoverMilliseconds = 350;

    ProfileProgressBar(std::function<void(std::int64_t profileId)> onProfileSelection,
                       std::function<void()> onPreferencesClicked, QWidget* parent = nullptr);
    ~ProfileProgressBar() override;

    void setValues(ProfileBarValues values);
    const ProfileBarValues& values() const { return values_; }

    ProfileBarColor color() const;
    QColor fillColor() const;
    // The fill's width at the current size.
    double fillWidth() const;
    // What the menu holds when it opens now.
    std::vector<ProfileMenuEntry> menuEntries() const;
    // The button's name: the active profile's, empty without one.
    QString buttonTitle() const;
    // "<name>, <bytes>": what a screen reader says of the bar.
    QString accessibilityLabel() const;

    // Pointer on the bar, keyboard on it, or its menu open: the button, not the labels.
    bool showButton() const { return showButton_; }
    // How far the change to the button has gone: 0 labels only, 1 button only.
    double buttonOpacity() const { return buttonOpacity_; }
    QPushButton* menuButton() const;
    // The menu, once it was opened.
    QMenu* menu() const { return menu_; }
    // Builds the menu from the current values and opens it under the button.
    void openMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShowButton();
    void setButtonOpacity(double opacity);
    void layoutButton();
    void updateAccessibility();
    void paintLabels(QPainter& painter, const QRectF& area);

    std::function<void(std::int64_t)> onProfileSelection_;
    std::function<void()> onPreferencesClicked_;
    ProfileBarValues values_;
    bool hovered_ = false;
    bool menuOpen_ = false;
    bool showButton_ = false;
    double buttonOpacity_ = 0;
    QVariantAnimation* fade_ = nullptr;
    QPushButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace kestovar::ui
