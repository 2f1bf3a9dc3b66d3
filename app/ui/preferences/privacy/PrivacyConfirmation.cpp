/*
 * Builds a two-button warning sheet over the owner's window and runs the caller's action once the
 * sheet has finished through the confirming button.
 */
#include "app/ui/preferences/privacy/PrivacyConfirmation.h"

#include <QPointer>
#include <QPushButton>

#include "app/ui/frame/base/MessageBoxAlerts.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

QMessageBox* PrivacyConfirmation::ask(QWidget* owner, const std::string& message,
                                      const std::string& informative, const std::string& confirmTitle,
                                      std::function<void()> onConfirm) {
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = message;
    spec.informativeText = informative;
    spec.buttons = {confirmTitle, localized("Cancel", "Button cancelling a privacy action")};
    // From here no smart pointer owns the box: WA_DeleteOnClose frees it on closing, or its parent
    // window does.
    QMessageBox* box = makeMessageBox(spec).release();
    QWidget* window = owner ? owner->window() : nullptr;
    // The flags are passed again because setParent() with the parent alone resets them and would
    // embed the box in the window.
    box->setParent(window, box->windowFlags() | Qt::Sheet);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Nothing destructive on Return: Cancel is the default.
    if (auto* cancel = qobject_cast<QPushButton*>(box->buttons().size() > 1 ? box->buttons().at(1) : nullptr))
        box->setDefaultButton(cancel);
    QAbstractButton* confirm = box->buttons().isEmpty() ? nullptr : box->buttons().front();
    for (auto* button : box->buttons())
        if (button->text() == QString::fromStdString(confirmTitle)) confirm = button;
    // finished also arrives for Cancel and Escape, so the clicked button decides, not the result
    // code.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, onConfirm = std::move(onConfirm)](int) {
        if (confirm && box->clickedButton() == confirm && onConfirm) onConfirm();
    });
    box->open();
    return box;
}

}  // namespace kestovar::ui
