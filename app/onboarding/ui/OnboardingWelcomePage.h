#pragma once
// The first page: a greeting and one button that hands over to the model,
// which shows what's new or lets the machine start its checks.
#include "app/onboarding/ui/OnboardingPageWidget.h"

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class OnboardingWelcomePage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    explicit OnboardingWelcomePage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    QPushButton* defaultButton() const override { return button_; }

private:
    void proceed();

    OnboardingUiStatusModel& model_;
    QPushButton* button_;
};

}  // namespace kestovar::onboarding
