#pragma once
// What the onboarding pages share: their fonts, plain-text labels, the spring
// curves of their animations and the drawn pictures they show.
#include <QEasingCurve>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <string_view>

namespace kestovar::onboarding {

enum class TextStyle { largeTitle, title2, headline, body, small, caption };

QFont font(TextStyle style, bool bold = false);
// A centred, wrapping label that shows `text` as plain text.
QLabel* label(const QString& text, TextStyle style, bool bold = false);
QString qtext(std::string_view text);
QString localizedText(std::string_view english, std::string_view comment = {});

// The page slides and the background: a critically damped spring (response 0.5 s).
QEasingCurve pageSpring();
inline constexpr int kBackgroundAnimationMs = 900;
QEasingCurve backgroundSpring();
// The check mark's pop: mass 0.05, stiffness 14, damping 0.8, initial velocity 20.
inline constexpr int kCheckmarkPopMs = 800;
QEasingCurve checkmarkSpring();

// The pictures of the window, drawn rather than shipped.
QPixmap appIcon(int size = 96);
QPixmap onboardingBackground(int width, int height);
enum class FeatureArt { liveMonitoring, fasterExperience, reports };
QPixmap featureArt(FeatureArt art, int width, int height);

}  // namespace kestovar::onboarding
