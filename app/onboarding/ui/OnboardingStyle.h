#pragma once
// What the onboarding pages share: their fonts, plain-text labels, the spring
// curves of their animations and the drawn pictures they show.
#include <QEasingCurve>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <string_view>

class QBoxLayout;
class QSpacerItem;

namespace kestovar::onboarding {

enum class TextStyle { largeTitle, title2, headline, body, small, caption };

QFont font(TextStyle style, bool bold = false);
// A centred, wrapping label that shows `text` as plain text.
QLabel* label(const QString& text, TextStyle style, bool bold = false);
// A label in the secondary text colour: the window's text toned towards the
// window, readable on light and dark schemes alike (a scheme's placeholder
// colour may not be), and following the scheme when it changes.
QLabel* secondaryLabel(const QString& text, TextStyle style);
QString qtext(std::string_view text);
QString localizedText(std::string_view english, std::string_view comment = {});

// The page slides and the background: a critically damped spring (response 0.5 s).
QEasingCurve pageSpring();
inline constexpr int kBackgroundAnimationMs = 900;
QEasingCurve backgroundSpring();
// The check mark's pop: mass 0.05, stiffness 14, damping 0.8, initial velocity 20.
inline constexpr int kCheckmarkPopMs = 800;
QEasingCurve checkmarkSpring();

// The spacings of every page, in one place: the page's margins (the default
// button keeps clear of the bottom edge), and the gaps the pages use.
struct OnboardingSpacing {
    static constexpr int side = 40;
    static constexpr int top = 32;
    static constexpr int bottom = 28;
    static constexpr int paragraph = 16;
    static constexpr int section = 20;
    static QMargins pageMargins() { return {side, top, side, bottom}; }
};
// A page's vertical layout with the page margins.
QBoxLayout* pageLayout(QWidget* page);

// The pictures of the window, drawn rather than shipped, in the colours of the
// palette they are shown in: the texts over them keep their contrast.
QPixmap appIcon(int size = 96);
QPixmap onboardingBackground(int width, int height, const QPalette& palette);
// The sky and the hills of the background, from the top down.
QColor backgroundSky(const QPalette& palette);
QColor backgroundHill(const QPalette& palette, int layer);
enum class FeatureArt { liveMonitoring, fasterExperience, reports };
QPixmap featureArt(FeatureArt art, int width, int height, const QPalette& palette);

// A decorative picture takes room in a page's layout but is painted by the
// page itself, so that screen readers do not meet an unnamed image.
class PictureSlot {
public:
    PictureSlot(QBoxLayout* layout, QSize size);
    // Where the layout put the picture, centred in the slot's row.
    QRect rect() const;

private:
    QSpacerItem* space_;
    QSize size_;
};

}  // namespace kestovar::onboarding
