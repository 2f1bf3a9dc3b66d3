#include "app/ui/frame/base/MessageBoxAlerts.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestovar::ui {

namespace {
QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational: return QMessageBox::Information;
        case AlertStyle::warning: return QMessageBox::Warning;
        case AlertStyle::critical: return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}
}  // namespace

int MessageBoxAlerts::runModal(const AlertSpec& alert) {
    QMessageBox box;
    box.setIcon(iconFor(alert.style));
    // Texts may carry names from outside (errors, paths): never rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QAbstractButton*> buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
        // The first button is the default one, the role only orders them.
        auto* button = box.addButton(QString::fromStdString(titles[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.push_back(button);
    }
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    // Closed without a button (Escape with no cancel button): the last one, the usual "Cancel".
    return static_cast<int>(buttons.size()) - 1;
}

}  // namespace kestovar::ui
