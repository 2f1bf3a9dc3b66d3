#pragma once
// A page of the onboarding window: a widget with at most one default button,
// which the window presses on Return.
#include <QPushButton>
#include <QWidget>

namespace kestovar::onboarding {

class OnboardingPageWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The button that answers Return, when the page shows one.
    virtual QPushButton* defaultButton() const = 0;
};

}  // namespace kestovar::onboarding
