/*
 * Shows the model's current dead end as a headline, an explanation, an error line and one button
 * per action. The constructor builds the fixed widgets and subscribes to the model; a published
 * change runs refresh(), which reads the model again and recreates the buttons. A click is passed
 * to the onboarding controller and changes nothing here directly: the page follows once the model
 * publishes a new value.
 */
#include "app/onboarding/ui/DeadEndPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/onboarding/ui/DeadEndTexts.h"
#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"

namespace kestovar::onboarding {

DeadEndPage::DeadEndPage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent),
      model_(model),
      headline_(label({}, TextStyle::largeTitle)),
      explanation_(label({}, TextStyle::headline)),
      error_(label({}, TextStyle::body)),
      busy_(new QProgressBar),
      buttonRow_(new QWidget) {
    setObjectName(QStringLiteral("OnboardingDeadEnd"));
    QBoxLayout* layout = pageLayout(this);
    layout->addWidget(headline_);
    layout->addStretch(1);
    layout->addWidget(explanation_);
    layout->addSpacing(OnboardingSpacing::paragraph);
    layout->addWidget(error_);
    // An empty range makes the bar a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(160);
    layout->addWidget(busy_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Constructed with a parent, the layout installs itself on buttonRow_, where refresh() finds
    // it again through layout().
    new QHBoxLayout(buttonRow_);
    layout->addWidget(buttonRow_, 0, Qt::AlignHCenter);

    // The guard turns null when the page is destroyed, so a value delivered after that is ignored.
    QPointer<DeadEndPage> guard(this);
    model_.deadEnd()
        .publisher()
        .sink([guard](const auto&) {
            if (guard) guard->refresh();
        })
        .store(subscriptions_);
}

DeadEndPage::~DeadEndPage() { subscriptions_.clear(); }

QPushButton* DeadEndPage::defaultButton() const { return buttons_.empty() ? nullptr : buttons_.front(); }

QString DeadEndPage::explanation() const { return explanation_->text(); }

void DeadEndPage::refresh() {
    for (QPushButton* button : buttons_) {
        // A click on Retry may be what leads here, so the button must outlive its own signal: it
        // is hidden now and deleted from the event loop.
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    const std::optional<DeadEnd> deadEnd = model_.deadEnd().get();
    busy_->setVisible(!deadEnd);
    if (!deadEnd) {
        // Retried: the machine is at work again.
        headline_->setText(localizedText("Please wait"));
        explanation_->clear();
        error_->clear();
        return;
    }
    const DeadEndTexts texts = deadEndTexts(*deadEnd);
    headline_->setText(qtext(texts.headline));
    setAccessibleName(headline_->text());
    explanation_->setText(qtext(texts.explanation));
    error_->setText(qtext(texts.errorLine));
    // Labels and actions are matched by index, which relies on deadEndTexts() adding exactly one
    // label per action. The first action becomes the default button.
    for (std::size_t i = 0; i < deadEnd->actions.size(); ++i) {
        auto* button = new QPushButton(qtext(texts.buttons[i]));
        button->setDefault(i == 0);
        const DeadEndAction action = deadEnd->actions[i];
        connect(button, &QPushButton::clicked, this, [this, action] {
            // The controller is fetched at the click, not when the button is made; without one the
            // click does nothing.
            const auto controller = model_.onboardingController();
            if (!controller) return;
            if (action == DeadEndAction::retry)
                controller->userRetryFromDeadEnd();
            else
                controller->userQuit();
        });
        buttonRow_->layout()->addWidget(button);
        buttons_.push_back(button);
    }
}

}  // namespace kestovar::onboarding
