#pragma once
// The last page: installation is complete, the launch-at-login setting once
// more, and "Let's go". The check mark pops in 600 ms after the page appears.
#include <QVariantAnimation>
#include <memory>
#include <vector>

#include "app/onboarding/ui/OnboardingPageWidget.h"
#include "app/onboarding/ui/OnboardingStyle.h"
#include "platform/reactive/Publisher.h"

class QCheckBox;

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class OnboardingDonePage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    static constexpr double kCheckmarkDelaySeconds = 0.6;
    static constexpr double kInitialCheckmarkScale = 0.25;
    static constexpr int kCheckmarkSide = 96;

    explicit OnboardingDonePage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    ~OnboardingDonePage() override;

    QPushButton* defaultButton() const override { return button_; }
    QCheckBox* launchToggle() const { return toggle_; }
    double checkmarkScale() const { return checkmarkScale_; }
    double checkmarkOpacity() const { return checkmarkOpacity_; }
    // Where the check mark is drawn (decoration: no accessible object).
    QRect checkmarkRect() const { return checkmark_->rect(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void popCheckmark();

    OnboardingUiStatusModel& model_;
    std::unique_ptr<PictureSlot> checkmark_;
    double checkmarkScale_ = kInitialCheckmarkScale;
    double checkmarkOpacity_ = 0.0;
    QCheckBox* toggle_;
    QPushButton* button_;
    QVariantAnimation scale_;
    QVariantAnimation opacity_;
    bool appeared_ = false;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::onboarding
