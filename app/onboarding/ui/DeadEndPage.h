#pragma once
// The page of a dead end: why the machine stopped, its error, and its answers
// (Retry, Quit). After a retry it waits with the machine until the next page.
#include <vector>

#include "app/onboarding/ui/OnboardingPageWidget.h"
#include "platform/reactive/Publisher.h"

class QLabel;
class QProgressBar;

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class DeadEndPage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    explicit DeadEndPage(OnboardingUiStatusModel& model, QWidget* parent = nullptr);
    ~DeadEndPage() override;

    QPushButton* defaultButton() const override;
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    QString explanation() const;

private:
    void refresh();

    OnboardingUiStatusModel& model_;
    QLabel* headline_;
    QLabel* explanation_;
    QLabel* error_;
    QProgressBar* busy_;
    QWidget* buttonRow_;
    std::vector<QPushButton*> buttons_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::onboarding
