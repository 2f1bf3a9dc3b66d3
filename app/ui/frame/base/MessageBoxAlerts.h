#pragma once
// Alerts shown as application-modal message boxes.
#include <memory>

#include "app/ui/frame/base/Alerts.h"

class QMessageBox;

namespace kestovar::ui {

// The message box of an alert, not shown yet; its buttons in the alert's order.
std::unique_ptr<QMessageBox> makeMessageBox(const AlertSpec& alert);

class MessageBoxAlerts final : public Alerts {
public:
    int runModal(const AlertSpec& alert) override;
};

}  // namespace kestovar::ui
