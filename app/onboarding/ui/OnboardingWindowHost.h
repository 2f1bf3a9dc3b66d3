#pragma once
// The onboarding window as its model sees it: the model decides when it opens
// and closes; the window (a widget) is built by whoever runs the interface.
namespace kestovar::onboarding {

class OnboardingWindowHost {
public:
    virtual ~OnboardingWindowHost() = default;
    // Shows the window, makes it key and brings it to the front.
    virtual void show() = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
};

}  // namespace kestovar::onboarding
