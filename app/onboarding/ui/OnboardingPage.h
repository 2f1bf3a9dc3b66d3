#pragma once
// The pages of the onboarding window, by the names the navigation stack keeps.
#include <string_view>

namespace kestovar::onboarding {

// deadEnd: the machine stopped with nothing left to wait for (retry or quit).
enum class OnboardingPage { welcome, whatsNew, installExtension, done, deadEnd };

constexpr std::string_view onboardingPageName(OnboardingPage page) {
    switch (page) {
        case OnboardingPage::welcome:
            return "OnboardingWelcome";
        case OnboardingPage::whatsNew:
            return "WhatsNew";
        case OnboardingPage::installExtension:
            return "InstallExtension";
        case OnboardingPage::done:
            return "OnboardingDone";
        case OnboardingPage::deadEnd:
            return "OnboardingDeadEnd";
    }
    return {};
}

}  // namespace kestovar::onboarding
