#pragma once
// The page that goes with installing the extension and enabling the filter:
// a title, the step texts, a privacy note and the one button that fits the
// machine's state. Follows the model's mirror of the machine by itself.
#include <functional>
#include <string>
#include <vector>

#include "app/onboarding/ui/InstallButton.h"
#include "app/onboarding/ui/OnboardingPageWidget.h"
#include "platform/reactive/Publisher.h"

class QLabel;

namespace kestovar::onboarding {

class OnboardingUiStatusModel;

class InformationTextView;

class InstallExtensionPage final : public OnboardingPageWidget {
    Q_OBJECT
public:
    InstallExtensionPage(OnboardingUiStatusModel& model, std::function<void(const std::string& anchor)> openHelp,
                         QWidget* parent = nullptr);
    ~InstallExtensionPage() override;

    QPushButton* defaultButton() const override;
    InformationTextView* stepTexts() const { return stepTexts_; }
    QString title() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Gives the keyboard to the button while it shows, unless the keyboard is already on this page.
    void focusButton();
    void press();

    OnboardingUiStatusModel& model_;
    QLabel* title_;
    InformationTextView* stepTexts_;
    QPushButton* button_;
    std::optional<InstallButton> choice_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::onboarding
