#include "app/onboarding/ui/OnboardingStyle.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {
namespace {

// x(t) = 1 - (1 + w t) e^(-w t), w = 2 pi / response, scaled to reach 1 at the end.
double criticallyDamped(double seconds, double progress) {
    const double w = 2.0 * M_PI / 0.5;
    auto at = [w](double t) { return 1.0 - (1.0 + w * t) * std::exp(-w * t); };
    return at(progress * seconds) / at(seconds);
}
qreal pageCurve(qreal progress) { return criticallyDamped(0.3, progress); }
qreal backgroundCurve(qreal progress) { return criticallyDamped(kBackgroundAnimationMs / 1000.0, progress); }

// Underdamped: decay c/2m = 8, natural frequency sqrt(k/m) = sqrt(280).
qreal checkmarkCurve(qreal progress) {
    if (progress >= 1.0) return 1.0;
    constexpr double decay = 8.0;
    constexpr double velocity = 20.0;
    const double damped = std::sqrt(280.0 - decay * decay);
    const double t = progress * kCheckmarkPopMs / 1000.0;
    return 1.0 - std::exp(-decay * t) * (std::cos(damped * t) - (velocity - decay) / damped * std::sin(damped * t));
}

QEasingCurve custom(QEasingCurve::EasingFunction function) {
    QEasingCurve curve;
    curve.setCustomType(function);
    return curve;
}

}  // namespace

QFont font(TextStyle style, bool bold) {
    QFont f = QApplication::font();
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::largeTitle:
            f.setPointSizeF(base * 2.0);
            break;
        case TextStyle::title2:
            f.setPointSizeF(base * 1.3);
            break;
        case TextStyle::headline:
            f.setWeight(QFont::DemiBold);
            break;
        case TextStyle::body:
            break;
        case TextStyle::small:
            f.setPointSizeF(13.0 * base / 13.0);
            break;
        case TextStyle::caption:
            f.setPointSizeF(base * 11.0 / 13.0);
            break;
    }
    if (bold) f.setBold(true);
    return f;
}

QLabel* label(const QString& text, TextStyle style, bool bold) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFont(font(style, bold));
    return l;
}

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString localizedText(std::string_view english, std::string_view comment) { return qtext(localized(english, comment)); }

QEasingCurve pageSpring() { return custom(&pageCurve); }
QEasingCurve backgroundSpring() { return custom(&backgroundCurve); }
QEasingCurve checkmarkSpring() { return custom(&checkmarkCurve); }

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
    p.drawArc(dial, 200 * 16, -220 * 16);
    p.setPen(QPen(Qt::white, size * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(dial.center(), QPointF(size * 0.66, size * 0.38));
    return pixmap;
}

QPixmap onboardingBackground(int width, int height) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(236, 243, 252));
    sky.setColorAt(1, QColor(205, 222, 244));
    p.fillRect(pixmap.rect(), sky);
    // Rolling hills, wider than the window, so the picture can slide.
    const QColor hills[] = {QColor(170, 198, 236), QColor(140, 178, 228), QColor(112, 158, 220)};
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path;
        const double base = height * (0.55 + 0.12 * layer);
        path.moveTo(0, height);
        for (int x = 0; x <= width; x += 8)
            path.lineTo(x, base + std::sin(x / (90.0 + 30 * layer) + layer) * height * 0.05);
        path.lineTo(width, height);
        path.closeSubpath();
        p.fillPath(path, hills[layer]);
    }
    return pixmap;
}

QPixmap featureArt(FeatureArt art, int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent(40, 120, 230);
    p.setPen(QPen(accent, 3));
    switch (art) {
        case FeatureArt::liveMonitoring:
            for (int i = 0; i < 4; ++i) {
                const double w = width * (0.3 + 0.15 * i);
                p.fillRect(QRectF(width * 0.1, height * (0.15 + 0.2 * i), w, height * 0.12), accent.lighter(100 + 20 * i));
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
                const double h = height * (0.2 + 0.13 * ((i * 3) % 5));
                p.fillRect(QRectF(width * (0.12 + 0.16 * i), height * 0.9 - h, width * 0.11, h), accent);
            }
            break;
    }
    return pixmap;
}

}  // namespace kestovar::onboarding
