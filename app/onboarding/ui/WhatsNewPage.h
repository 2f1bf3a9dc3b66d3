#pragma once
// The features of the current major version, shown once per major version,
// then a "Continue" that hands over to the model.
#include "app/onboarding/ui/OnboardingPageWidget.h"

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class WhatsNewPage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    explicit WhatsNewPage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    QPushButton* defaultButton() const override { return button_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    OnboardingUiStatusModel& model_;
    QPushButton* button_;
};

}  // namespace kestovar::onboarding
