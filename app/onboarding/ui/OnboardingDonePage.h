#pragma once
// The last page: installation is complete, the launch-at-login setting once
// more, and "Let's go". The check mark pops in 600 ms after the page appears.
#include <QVariantAnimation>
#include <vector>

#include "app/onboarding/ui/OnboardingPageWidget.h"
#include "platform/reactive/Publisher.h"

class QCheckBox;

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class CheckmarkView;

class OnboardingDonePage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    static constexpr double kCheckmarkDelaySeconds = 0.6;
    static constexpr double kInitialCheckmarkScale = 0.25;

    explicit OnboardingDonePage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    ~OnboardingDonePage() override;

    QPushButton* defaultButton() const override { return button_; }
    QCheckBox* launchToggle() const { return toggle_; }
    double checkmarkScale() const;
    double checkmarkOpacity() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void popCheckmark();

    OnboardingUiStatusModel& model_;
    CheckmarkView* checkmark_;
    QCheckBox* toggle_;
    QPushButton* button_;
    QVariantAnimation scale_;
    QVariantAnimation opacity_;
    bool appeared_ = false;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::onboarding
