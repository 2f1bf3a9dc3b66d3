#pragma once
// Alerts shown as application-modal message boxes.
#include "app/ui/frame/base/Alerts.h"

namespace kestovar::ui {

class MessageBoxAlerts final : public Alerts {
public:
    int runModal(const AlertSpec& alert) override;
};

}  // namespace kestovar::ui
