/*
 * Lays out a greeting above a default button and paints the application icon by hand in a slot the
 * layout keeps free. A click pushes no page itself: it asks the model for the next UI state.
 */
#include "app/onboarding/ui/OnboardingWelcomePage.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"

namespace kestovar::onboarding {

OnboardingWelcomePage::OnboardingWelcomePage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent), model_(model), button_(new QPushButton(localizedText("Let's get started"))) {
    setObjectName(QStringLiteral("OnboardingWelcome"));
    setAccessibleName(localizedText("Welcome to Kestovar"));
    QBoxLayout* layout = pageLayout(this);
    // Holds a place in the layout and paints nothing here: paintEvent reads its rectangle.
    icon_ = std::make_unique<PictureSlot>(layout, QSize(kIconSide, kIconSide));
    layout->addSpacing(30);
    layout->addWidget(label(localizedText("Welcome to Kestovar"), TextStyle::largeTitle));
    layout->addSpacing(20);
    layout->addWidget(label(localizedText("Congratulations.\nControlling your data just got a lot easier."),
                            TextStyle::title2));
    layout->addStretch(1);
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] { proceed(); });
}

OnboardingWelcomePage::~OnboardingWelcomePage() = default;

void OnboardingWelcomePage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The icon is requested in device pixels and drawn into a logical rectangle, so it stays
    // sharp: at a ratio of 1.5 it is 144 pixels wide for 96 logical ones.
    painter.drawPixmap(icon_->rect(), appIcon(qRound(kIconSide * devicePixelRatioF())));
}

void OnboardingWelcomePage::proceed() {
    model_.log().info("Welcome proceed request");
    const auto controller = model_.onboardingController();
    // With the machine gone there is nobody to ask, and the page goes on to ready.
    model_.requestUiState(controller && controller->needsWelcome() ? OnboardingUiState::whatsNew
                                                                   : OnboardingUiState::ready);
}

}  // namespace kestovar::onboarding
