#include "app/onboarding/ui/WhatsNewPage.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"

namespace kestovar::onboarding {
namespace {

// A white card with a soft shadow and a grey border, the picture inside.
class FeatureCard final : public QWidget {
public:
    explicit FeatureCard(FeatureArt art) : art_(art) {
        setMinimumSize(20, 50);
        setMaximumHeight(110);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(110);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(3, 3, -3, -3);
        for (int i = 3; i > 0; --i) p.fillRect(card.adjusted(-i, -i, i, i), QColor(0, 0, 0, 84 / (i * 3)));
        p.fillRect(card, Qt::white);
        const QRectF inner = card.adjusted(10, 10, -10, -10);
        const int side = static_cast<int>(std::min(inner.width(), inner.height()));
        const QPixmap art = featureArt(art_, side, side);
        p.drawPixmap(QPointF(inner.center().x() - side / 2.0, inner.center().y() - side / 2.0), art);
        p.setPen(QPen(Qt::gray, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(card.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    FeatureArt art_;
};

QWidget* productFeature(FeatureArt art, const QString& title, const QString& info) {
    auto* feature = new QWidget;
    feature->setObjectName(title);
    feature->setMinimumSize(20, 50);
    auto* layout = new QVBoxLayout(feature);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FeatureCard(art));
    layout->addSpacing(12);
    layout->addWidget(label(title, TextStyle::body, true));
    layout->addWidget(label(info, TextStyle::body));
    layout->addStretch(1);
    return feature;
}

}  // namespace

WhatsNewPage::WhatsNewPage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent), model_(model), button_(new QPushButton(localizedText("Continue"))) {
    setObjectName(QStringLiteral("WhatsNew"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addWidget(label(localizedText("What's New in Kestovar 3"), TextStyle::largeTitle));
    layout->addWidget(
        label(localizedText("More data savings. Better overview of your traffic. Still as easy."), TextStyle::title2));
    layout->addSpacing(1);
    auto* features = new QHBoxLayout;
    features->setSpacing(40);
    features->setContentsMargins(20, 0, 20, 0);
    features->setAlignment(Qt::AlignTop);
    features->addWidget(productFeature(
        FeatureArt::liveMonitoring, localizedText("Live Monitor", "Live Monitor title"),
        localizedText("Track where all of your Mac apps connect to, how much data they transfer",
                      "Live Monitor info in onboarding")),
        1, Qt::AlignTop);
    features->addWidget(productFeature(FeatureArt::fasterExperience,
                                       localizedText("Nicer, faster", "Nicer faster title"),
                                       localizedText("New UI and engine, drag and drop, optimized for Big Sur",
                                                     "Faster experience info in onboarding")),
                        1, Qt::AlignTop);
    features->addWidget(productFeature(FeatureArt::reports, localizedText("Reports", "Reports title"),
                                       localizedText("Review past data usage from the last session, day, week or month",
                                                     "Reports info in onboarding")),
                        1, Qt::AlignTop);
    layout->addLayout(features);
    layout->addStretch(1);
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] {
        model_.log().info("What's new proceed clicked");
        model_.requestUiState(OnboardingUiState::ready);
    });
}

void WhatsNewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_.recordWhatsNewShown();
}

}  // namespace kestovar::onboarding
