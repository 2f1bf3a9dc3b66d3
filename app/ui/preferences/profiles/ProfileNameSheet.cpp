/*
 * Builds the name sheet and keeps its confirming button in step with the field. The constructor
 * lays out the widgets, fills in the earlier name on a rename, then connects the field and runs
 * the first check. After that each text change goes through check(), which sets refusal_, the
 * button and the shown reason together. Confirming only closes the dialog with accept(); the name
 * is read from chosenName(), which trims the text in the same way as the check.
 */
#include "app/ui/preferences/profiles/ProfileNameSheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {
QString nameSheetText(std::string_view text, std::string_view comment) {
    return QString::fromStdString(localized(text, comment));
}
}  // namespace

ProfileNameSheet::ProfileNameSheet(NameCheck check, std::optional<QString> informativeText,
                                   std::optional<QString> initialName, QWidget* parent)
    : QDialog(parent), check_(std::move(check)), initialName_(std::move(initialName)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(initialName_ ? nameSheetText("Rename profile", "Profile name input window title, rename")
                                : nameSheetText("New profile", "Profile name input window title, new profile"));
    auto* layout = new QVBoxLayout(this);

    if (informativeText) {
        auto* info = new QLabel(this);
        info->setTextFormat(Qt::PlainText);  // carries a profile's name
        info->setWordWrap(true);
        info->setText(*informativeText);
        layout->addWidget(info);
    }

    auto* form = new QFormLayout;
    nameField_ = new QLineEdit(this);
    nameField_->setMinimumWidth(260);
    auto* nameLabel = new QLabel(nameSheetText("Profile name:", "Profile name input field label"), this);
    nameLabel->setBuddy(nameField_);
    nameField_->setAccessibleName(nameSheetText("Profile name", "Profile name input field accessibility name"));
    form->addRow(nameLabel, nameField_);
    layout->addLayout(form);

    reasonLabel_ = new QLabel(this);
    reasonLabel_->setTextFormat(Qt::PlainText);
    reasonLabel_->setWordWrap(true);
    useSecondaryText(reasonLabel_);
    reasonLabel_->setVisible(false);
    layout->addWidget(reasonLabel_);

    auto* buttons = new QDialogButtonBox(this);
    confirmButton_ = buttons->addButton(
        initialName_ ? nameSheetText("Rename", "Profile name input rename button title (same as create, used when "
                                               "renaming a profile)")
                     : nameSheetText("Create", "Profile name input create button title"),
        QDialogButtonBox::AcceptRole);
    buttons->addButton(nameSheetText("Cancel", "Profile name input cancel button title"),
                       QDialogButtonBox::RejectRole);
    confirmButton_->setDefault(true);
    // Stays off until the check at the constructor's end has judged the initial text.
    confirmButton_->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Return reaches here only through an enabled default button; check again all the same.
        if (confirmButton_->isEnabled()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Filled in before textChanged is connected, so touched_ stays false and the initial name does
    // not count as an edit. It is selected whole, so that typing replaces it.
    if (initialName_) {
        nameField_->setText(*initialName_);
        nameField_->selectAll();
    }
    // Every edit, typed or pasted, is checked before the next one can be confirmed.
    connect(nameField_, &QLineEdit::textChanged, this, [this] {
        touched_ = true;
        this->check();
    });
    // The text set above raised no check, so the first one runs here. The constructor's parameter
    // is also named check and hides the method, hence this->.
    this->check();
    nameField_->setFocus();
}

std::string ProfileNameSheet::chosenName() const { return nameField_->text().trimmed().toStdString(); }

// A blank field is refused here without asking check_; other text goes to check_, and where check_
// is empty it is accepted.
void ProfileNameSheet::check() {
    const QString trimmed = nameField_->text().trimmed();
    refusal_.reset();
    if (trimmed.isEmpty()) {
        refusal_ = ProfileRefusal::emptyName;
    } else if (check_) {
        refusal_ = check_(trimmed.toStdString());
    }
    // An unchanged rename is neither refused nor confirmable: with the initial name "Home", the
    // text " Home " trims to "Home", so a refusal check_ gave for it is dropped, no reason shows,
    // and the button stays off.
    const bool unchanged = initialName_ && trimmed == initialName_->trimmed();
    if (unchanged) refusal_.reset();
    confirmButton_->setEnabled(!refusal_ && !unchanged);
    // A new sheet does not scold an empty field before the user typed anything.
    const QString reason = refusal_ && touched_ ? QString::fromStdString(describe(*refusal_)) : QString();
    reasonLabel_->setText(reason);
    reasonLabel_->setVisible(!reason.isEmpty());
    nameField_->setAccessibleDescription(reason);
}

}  // namespace kestovar::ui
