/*
 * Supplies the pages with fonts, labels, easing curves and pictures painted at run time. The
 * curves are closed-form spring equations evaluated at the animation's progress. Pictures take
 * their measures as fractions of the requested size, and the background and feature art take their
 * colours from the palette passed in, so a caller has to draw them again when the palette changes.
 * Background colours go through a contrast check against the window's text before use.
 */
#include "app/onboarding/ui/OnboardingStyle.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <cmath>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {
namespace {

// x(t) = 1 - (1 + w t) e^(-w t), w = 2 pi / response, scaled to reach 1 at the end.
double criticallyDamped(double seconds, double progress) {
    // w is about 12.57 per second. After 0.3 s the raw spring has only reached about 0.89, so
    // without the division a page slide would end with a jump; after 0.9 s it is at 0.9998 and the
    // division hardly matters.
    const double w = 2.0 * M_PI / 0.5;
    auto at = [w](double t) { return 1.0 - (1.0 + w * t) * std::exp(-w * t); };
    return at(progress * seconds) / at(seconds);
}
// Covers 0.3 s of spring time whatever the animation's duration; the spring keeps its 0.5 s
// response only if the slide lasts 300 ms.
qreal pageCurve(qreal progress) {
    return criticallyDamped(0.3, progress);
}
qreal backgroundCurve(qreal progress) {
    return criticallyDamped(kBackgroundAnimationMs / 1000.0, progress);
}

// Underdamped: decay c/2m = 8, natural frequency sqrt(k/m) = sqrt(280).
qreal checkmarkCurve(qreal progress) {
    // The formula still swings by a trace at the end (its decay factor is e^-6.4, about 0.002), so
    // the end value is set exactly.
    if (progress >= 1.0) return 1.0;
    constexpr double decay = 8.0;
    constexpr double velocity = 20.0;
    const double damped = std::sqrt(280.0 - decay * decay);
    const double t = progress * kCheckmarkPopMs / 1000.0;
    // Starts at 0 with speed 20 and overshoots: it peaks at about 1.39 some 0.13 s in, then
    // settles to 1. Whatever this curve drives must accept values past its end value.
    return 1.0 -
           std::exp(-decay * t) * (std::cos(damped * t) - (velocity - decay) / damped * std::sin(damped * t));
}

// Qt takes a plain function pointer here, without captured data, which is why each curve has its
// own function with its duration built in.
QEasingCurve custom(QEasingCurve::EasingFunction function) {
    QEasingCurve curve;
    curve.setCustomType(function);
    return curve;
}

}  // namespace

QFont font(TextStyle style, bool bold) {
    // The design's sizes against its 13-point system font, here in proportion to the desktop's.
    double points = ui::kDesignSystemPointSize;
    bool heavier = false;
    switch (style) {
        case TextStyle::largeTitle:
            points = 26.0;
            break;
        case TextStyle::title2:
            points = 17.0;
            break;
        case TextStyle::headline:
            heavier = true;
            break;
        // These keep the base size, so body and small give the same font here; a difference
        // between them has to come from the page's layout.
        case TextStyle::body:
        case TextStyle::small:
            break;
        case TextStyle::caption:
            points = 11.0;
            break;
    }
    QFont f = ui::platformFont(points, bold);
    // Only when bold was not asked for: DemiBold would otherwise replace the heavier weight.
    if (heavier && !bold) f.setWeight(QFont::DemiBold);
    return f;
}

// The label has no parent yet; the layout it is added to gives it one. Plain text is set
// explicitly because QLabel otherwise guesses, and a text with markup in it would be rendered as
// rich text.
QLabel* label(const QString& text, TextStyle style, bool bold) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFont(font(style, bold));
    return l;
}

namespace {

// Recomputes its text colour when its palette or parent changes and when it is shown. The show
// matters because the label is created without a parent and can only then be sure of the
// surroundings it is toned against.
class SecondaryLabel final : public QLabel {
public:
    explicit SecondaryLabel(const QString& text) : QLabel(text) {}

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) tone();
    }
    void showEvent(QShowEvent* event) override {
        QLabel::showEvent(event);
        tone();
    }

private:
    void tone() {
        // From the surroundings' palette, so that setting our own does not feed back into it.
        const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
        // 70 % of the surrounding text colour and 30 % of its window colour.
        const QColor toned = ui::mixColors(around.color(QPalette::WindowText), around.color(QPalette::Window), 0.3);
        // setPalette below raises another PaletteChange, which calls tone() again; this comparison
        // ends that second round.
        if (palette().color(QPalette::WindowText) == toned) return;
        QPalette own = palette();
        own.setColor(QPalette::WindowText, toned);
        setPalette(own);
    }
};

}  // namespace

QLabel* secondaryLabel(const QString& text, TextStyle style) {
    auto* l = new SecondaryLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFont(font(style));
    return l;
}

QString qtext(std::string_view text) {
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString localizedText(std::string_view english, std::string_view comment) {
    return qtext(localized(english, comment));
}

QEasingCurve pageSpring() {
    return custom(&pageCurve);
}
QEasingCurve backgroundSpring() {
    return custom(&backgroundCurve);
}
QEasingCurve checkmarkSpring() {
    return custom(&checkmarkCurve);
}

QPixmap appIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, QColor(64, 156, 255));
    fill.setColorAt(1, QColor(20, 92, 200));
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88), size * 0.2, size * 0.2);
    // A gauge: an arc and its needle.
    QPen arc(Qt::white, size * 0.07, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    const QRectF dial(size * 0.22, size * 0.26, size * 0.56, size * 0.56);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock. The arc starts at 200
    // degrees, low on the left, and sweeps 220 clockwise over the top to -20, low on the right.
    p.drawArc(dial, 200 * 16, -220 * 16);
    p.setPen(QPen(Qt::white, size * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(dial.center(), QPointF(size * 0.66, size * 0.38));
    return pixmap;
}

namespace {

// How far the hills lean towards the accent colour, nearest first. A hill that
// would leave the window's text below 4.5:1 leans less.
constexpr double kHillAccent[] = {0.14, 0.22, 0.30};
constexpr double kMinimumTextContrast = 4.5;

// Lowers the accent's share in steps of 0.02 until the text reaches the minimum contrast: an
// amount of 0.06 tries about 0.06, 0.04 and 0.02. If none passes, the plain window colour is
// returned.
QColor towardsAccent(const QPalette& palette, double amount) {
    const QColor window = palette.color(QPalette::Window);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor text = palette.color(QPalette::WindowText);
    for (double a = amount; a > 0.0; a -= 0.02) {
        const QColor mixed = ui::mixColors(window, accent, a);
        if (ui::contrastRatio(text, mixed) >= kMinimumTextContrast) return mixed;
    }
    return window;
}

}  // namespace

QColor backgroundSky(const QPalette& palette) {
    return towardsAccent(palette, 0.06);
}

QColor backgroundHill(const QPalette& palette, int layer) {
    return towardsAccent(palette, kHillAccent[std::clamp(layer, 0, 2)]);
}

QPixmap onboardingBackground(int width, int height, const QPalette& palette) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, palette.color(QPalette::Window));
    sky.setColorAt(1, backgroundSky(palette));
    p.fillRect(pixmap.rect(), sky);
    // Rolling hills, wider than the window, so the picture can slide.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path;
        // Base lines lie at 0.62, 0.72 and 0.82 of the height. Layer 0 reaches highest and is
        // painted first, so the later layers must follow to cover its lower part. The layer also
        // shifts the phase and lengthens the wave, which keeps the crests from lining up.
        const double base = height * (0.62 + 0.1 * layer);
        path.moveTo(0, height);
        for (int x = 0; x <= width; x += 8)
            path.lineTo(x, base + std::sin(x / (90.0 + 30 * layer) + layer) * height * 0.04);
        path.lineTo(width, height);
        path.closeSubpath();
        p.fillPath(path, backgroundHill(palette, layer));
    }
    return pixmap;
}

QPixmap featureArt(FeatureArt art, int width, int height, const QPalette& palette) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette.color(QPalette::Highlight);
    p.setPen(QPen(accent, 3));
    switch (art) {
        case FeatureArt::liveMonitoring:
            for (int i = 0; i < 4; ++i) {
                // The bars grow from 0.3 to 0.75 of the width while each takes 0.18 more of the
                // base colour than the one above.
                const double w = width * (0.3 + 0.15 * i);
                p.fillRect(QRectF(width * 0.1, height * (0.15 + 0.2 * i), w, height * 0.12),
                           ui::mixColors(accent, palette.color(QPalette::Base), 0.18 * i));
            }
            break;
        case FeatureArt::fasterExperience: {
            QPainterPath bolt;
            bolt.moveTo(width * 0.55, height * 0.08);
            bolt.lineTo(width * 0.3, height * 0.55);
            bolt.lineTo(width * 0.5, height * 0.55);
            bolt.lineTo(width * 0.42, height * 0.92);
            bolt.lineTo(width * 0.72, height * 0.4);
            bolt.lineTo(width * 0.52, height * 0.4);
            bolt.closeSubpath();
            p.fillPath(bolt, accent);
            break;
        }
        case FeatureArt::reports:
            for (int i = 0; i < 5; ++i) {
                // (i * 3) % 5 gives 0, 3, 1, 4, 2, so the columns are 0.2, 0.59, 0.33, 0.72 and
                // 0.46 of the height, standing on a common line at 0.9.
                const double h = height * (0.2 + 0.13 * ((i * 3) % 5));
                p.fillRect(QRectF(width * (0.12 + 0.16 * i), height * 0.9 - h, width * 0.11, h), accent);
            }
            break;
    }
    return pixmap;
}

QBoxLayout* pageLayout(QWidget* page) {
    // Passing the page installs the layout on it, so the page must not have one already.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(OnboardingSpacing::pageMargins());
    return layout;
}

// The layout owns the spacer and the slot only points to it, so rect() may be called only while
// that layout exists.
PictureSlot::PictureSlot(QBoxLayout* layout, QSize size)
    : space_(new QSpacerItem(size.width(), size.height(), QSizePolicy::Minimum, QSizePolicy::Fixed)),
      size_(size) {
    layout->addItem(space_);
}

QRect PictureSlot::rect() const {
    const QRect row = space_->geometry();
    // The row can be wider than the picture: with a row 520 wide starting at 40, a 96-wide picture
    // starts at 40 + 212 = 252. The position is meaningful only once the layout has placed its
    // items.
    return QRect(QPoint(row.left() + (row.width() - size_.width()) / 2, row.top()), size_);
}

}  // namespace kestovar::onboarding
