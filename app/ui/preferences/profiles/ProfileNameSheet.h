#pragma once
// The sheet that asks for a profile's name, for a new profile and for a
// rename. Each edit of the field is checked at once (trimmed) against the
// edit session: an empty, blank, reserved or taken name keeps the confirming
// button disabled and says why. Return confirms when the button is enabled,
// Escape cancels. Window-modal over its parent's window.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "app/profiles/ProfileEditSession.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestovar::ui {

class ProfileNameSheet : public QDialog {
    Q_OBJECT
public:
    using NameCheck = std::function<std::optional<ProfileRefusal>(const std::string& trimmedName)>;

    // A rename passes the informative text and the profile's shown name; the
    // button then reads "Rename" and stays disabled until the name differs.
    ProfileNameSheet(NameCheck check, std::optional<QString> informativeText, std::optional<QString> initialName,
                     QWidget* parent);

    // The name as typed, without leading and trailing blanks.
    std::string chosenName() const;
    // Why the current name is refused; none while it is acceptable (or unchanged in a rename).
    std::optional<ProfileRefusal> refusal() const { return refusal_; }

    QLineEdit* nameField() const { return nameField_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QLabel* reasonLabel() const { return reasonLabel_; }

private:
    void check();

    NameCheck check_;
    std::optional<QString> initialName_;
    QLineEdit* nameField_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QLabel* reasonLabel_ = nullptr;
    std::optional<ProfileRefusal> refusal_;
    bool touched_ = false;
};

}  // namespace kestovar::ui
