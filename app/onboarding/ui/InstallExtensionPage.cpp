/*
 * Keeps the install page in step with the machine. Four model values are subscribed to, and a
 * change in any of them runs refresh(), which reads the whole state again, then sets the title,
 * step texts and button. The chosen button is kept in choice_, which press() later uses to decide
 * what to call on the controller or the model. Nothing is updated by the press itself; the next
 * state arrives through the model.
 */
#include "app/onboarding/ui/InstallExtensionPage.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/onboarding/ui/InformationTextView.h"
#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"
#include "shared/settings/Keys.h"

namespace kestovar::onboarding {

InstallExtensionPage::InstallExtensionPage(OnboardingUiStatusModel& model,
                                           std::function<void(const std::string& anchor)> openHelp, QWidget* parent)
    : OnboardingPageWidget(parent),
      model_(model),
      title_(label({}, TextStyle::largeTitle)),
      stepTexts_(new InformationTextView(std::move(openHelp))),
      button_(new QPushButton) {
    setObjectName(QStringLiteral("InstallExtension"));
    QBoxLayout* layout = pageLayout(this);
    layout->addWidget(title_);
    layout->addStretch(1);
    layout->addWidget(stepTexts_);
    layout->addStretch(1);
    layout->addWidget(label(localizedText("Data privacy note:"), TextStyle::body, true));
    layout->addWidget(label(localizedText("Kestovar is not a VPN and does not use online servers to filter your "
                                          "traffic.\nEverything stays on your computer."),
                            TextStyle::body));
    layout->addStretch(1);
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] { press(); });

    // Each value arrives at once on subscribing; later ones come on the main queue.
    QPointer<InstallExtensionPage> guard(this);
    // The delivered value is ignored because refresh() reads everything from the model, so the
    // order in which the four values arrive does not matter.
    auto changed = [guard](const auto&) {
        if (guard) guard->refresh();
    };
    // The first sink already runs refresh(), so the widgets it touches must all exist before this
    // point.
    model_.controllerState().publisher().sink(changed).store(subscriptions_);
    model_.installationErrors().publisher().sink(changed).store(subscriptions_);
    model_.lastInstallationError().publisher().sink(changed).store(subscriptions_);
    model_.filterServesAnotherUser().publisher().sink(changed).store(subscriptions_);
}

InstallExtensionPage::~InstallExtensionPage() { subscriptions_.clear(); }

QPushButton* InstallExtensionPage::defaultButton() const { return choice_ ? button_ : nullptr; }

QString InstallExtensionPage::title() const { return title_->text(); }

void InstallExtensionPage::refresh() {
    const bool controllerPresent = model_.onboardingController() != nullptr;
    // The parentheses around the name stop a function-like macro called major, which some Unix
    // system headers define, from expanding here.
    const std::int64_t lastRunMajor = (keys::lastRunVersion().read().major)();
    const ControllerState state = model_.controllerState().get();
    const std::int64_t errors = model_.installationErrors().get();
    title_->setText(qtext(installPageTitle(controllerPresent, lastRunMajor)));
    const bool anotherUser = model_.filterServesAnotherUser().get();
    stepTexts_->show(selectStepTexts(
        {state, errors, model_.lastInstallationError().get(), controllerPresent, lastRunMajor, anotherUser}));
    // Step texts and button are chosen from the same state, error count and user flag read above,
    // so the instructions and the button agree.
    choice_ = chooseButton(state, errors, anotherUser);
    button_->setVisible(choice_.has_value());
    if (choice_) {
        button_->setText(qtext(choice_->label));
        button_->setEnabled(choice_->enabled);
    }
    setAccessibleName(title_->text());
    // Comes last because focusButton() checks whether the button is visible and enabled, which has
    // only just been set.
    focusButton();
}

void InstallExtensionPage::showEvent(QShowEvent* event) {
    OnboardingPageWidget::showEvent(event);
    // A refresh before the page is on screen cannot give focus, as focusButton() returns early
    // while hidden, so it is tried again once shown.
    focusButton();
}

void InstallExtensionPage::focusButton() {
    // Without it nothing has the keyboard: Tab and Space do nothing visible, and a screen reader starts
    // nowhere.
    if (!isVisible() || !button_->isVisible() || !button_->isEnabled()) return;
    QWidget* focused = window()->focusWidget();
    // Focus stays where it is only on a visible widget inside this page, such as the relaunch
    // checkbox. Focus elsewhere in the window, or on a widget that a rebuild has hidden, moves to
    // the button.
    if (focused && focused != window() && isAncestorOf(focused) && focused->isVisible()) return;
    button_->setFocus(Qt::OtherFocusReason);
}

void InstallExtensionPage::press() {
    if (!choice_ || !choice_->enabled) return;
    // Quitting goes through the model and so works without a controller. It must be handled before
    // the null check below.
    if (choice_->action == InstallAction::quitForReboot) {
        model_.quitForReboot(stepTexts_->relaunchAfterReboot());
        return;
    }
    const auto controller = model_.onboardingController();
    if (!controller) return;
    switch (choice_->action) {
        case InstallAction::userInstallApproval:
            controller->userInstallApproval();
            break;
        case InstallAction::userRetry:
            controller->userRetry();
            break;
        case InstallAction::userReinstall:
            controller->userReinstall();
            break;
        case InstallAction::userFilterActivation:
            controller->userFilterActivation();
            break;
        // Already handled above; listed so that the switch names every action.
        case InstallAction::quitForReboot:
            break;
    }
}

}  // namespace kestovar::onboarding
