#pragma once
// The onboarding window: 640 by 480, the page container with the welcome page
// at its root, and a background picture that slides left as pages are pushed.
// Closing it asks the model, which asks the application's quit guard.
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/onboarding/ui/OnboardingUiStatusModel.h"
#include "app/onboarding/ui/OnboardingWindowHost.h"
#include "app/ui/frame/navigation/NavContainer.h"

namespace kestovar::onboarding {

struct OnboardingWindowOptions {
    // The user asked for less motion: no background slide, pages cross-fade.
    bool reduceMotion = false;
    // Opens the help at an anchor (the link of the install page's step texts).
    std::function<void(const std::string& anchor)> openHelp;
};

class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    OnboardingWindow(OnboardingUiStatusModel& model, std::shared_ptr<ui::NavigationModel> navigation,
                     OnboardingWindowOptions options, const OnboardingWindowHost* host);
    ~OnboardingWindow() override;

    ui::NavContainer* container() const { return container_; }
    // Where the background sits now, and where it is going.
    double backgroundOffset() const { return backgroundOffset_; }
    double backgroundTarget() const { return backgroundTarget_; }
    // The page on top of the stack, as a widget.
    QWidget* topPage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveBackground();
    void paintBackground();

    OnboardingUiStatusModel& model_;
    std::shared_ptr<ui::NavigationModel> navigation_;
    OnboardingWindowOptions options_;
    const OnboardingWindowHost* host_;
    ui::NavContainer* container_;
    QPixmap background_;
    double backgroundOffset_ = 0;
    double backgroundTarget_ = 0;
    bool animated_ = false;
    QVariantAnimation slide_;
    std::vector<Cancellable> subscriptions_;
};

// The window as the model holds it; the widget goes once the model lets go.
class OnboardingWindowWidgetHost final : public OnboardingWindowHost {
public:
    OnboardingWindowWidgetHost(OnboardingUiStatusModel& model,
                               std::shared_ptr<ui::NavigationModel> navigation,
                               OnboardingWindowOptions options);
    ~OnboardingWindowWidgetHost() override;

    void show() override;
    void close() override;
    bool isVisible() const override;
    OnboardingWindow* window() const { return window_.data(); }

private:
    QPointer<OnboardingWindow> window_;
};

// The environment that builds the window and its pages as widgets.
OnboardingUiStatusModel::Environment onboardingWidgetEnvironment(
    OnboardingWindowOptions options, std::shared_ptr<OnboardingQuitGuard> quitGuard);
// A page of the window (the model pushes them through the environment above).
ui::AnyView makeOnboardingPage(OnboardingPage page, OnboardingUiStatusModel& model,
                               const OnboardingWindowOptions& options);
// The widget of the model's window, when it has one.
OnboardingWindow* onboardingWindowOf(const OnboardingUiStatusModel& model);

}  // namespace kestovar::onboarding
