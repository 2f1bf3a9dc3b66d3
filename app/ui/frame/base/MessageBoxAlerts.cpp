#include "app/ui/frame/base/MessageBoxAlerts.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestovar::ui {

namespace {
constexpr const char* kAlertButtonIndex = "alertIndex";

QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational: return QMessageBox::Information;
        case AlertStyle::warning: return QMessageBox::Warning;
        case AlertStyle::critical: return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}
}  // namespace

std::unique_ptr<QMessageBox> makeMessageBox(const AlertSpec& alert) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(iconFor(alert.style));
    // Texts may carry names from outside (errors, paths): never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
        // The first button is the default one, the role only orders them.
        auto* button = box->addButton(QString::fromStdString(titles[i]),
                                      i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setProperty(kAlertButtonIndex, static_cast<int>(i));
        if (i == 0) box->setDefaultButton(button);
    }
    return box;
}

int MessageBoxAlerts::runModal(const AlertSpec& alert) {
    const auto box = makeMessageBox(alert);
    box->exec();
    if (QAbstractButton* clicked = box->clickedButton()) return clicked->property(kAlertButtonIndex).toInt();
    // Closed without a button: the last one, the usual "Cancel".
    return static_cast<int>(box->buttons().size()) - 1;
}

}  // namespace kestovar::ui
