#pragma once
// A window-modal warning over the pane's window asking before something that
// cannot be undone; the action runs only on the first button.
#include <QMessageBox>
#include <functional>
#include <string>

namespace kestovar::ui {

struct PrivacyConfirmation {
    // Shows the sheet and returns at once; it deletes itself when answered.
    static QMessageBox* ask(QWidget* owner, const std::string& message, const std::string& informative,
                            const std::string& confirmTitle, std::function<void()> onConfirm);
};

}  // namespace kestovar::ui
