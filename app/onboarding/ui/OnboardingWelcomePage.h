#pragma once
// The first page: a greeting and one button that hands over to the model,
// which shows what's new or lets the machine start its checks.
#include <memory>

#include "app/onboarding/ui/OnboardingPageWidget.h"
#include "app/onboarding/ui/OnboardingStyle.h"

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class OnboardingWelcomePage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    static constexpr int kIconSide = 96;

    explicit OnboardingWelcomePage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    ~OnboardingWelcomePage() override;
    QPushButton* defaultButton() const override { return button_; }
    // Where the application's icon is drawn (decoration: no accessible object).
    QRect iconRect() const { return icon_->rect(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void proceed();

    OnboardingUiStatusModel& model_;
    QPushButton* button_;
    std::unique_ptr<PictureSlot> icon_;
};

}  // namespace kestovar::onboarding
