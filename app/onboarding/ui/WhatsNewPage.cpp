/*
 * Lays out three features side by side above one button. Each feature's layout reserves an empty
 * item for the card, and its paint handler draws shadow, field, picture and border wherever the
 * layout put that item. The page keeps no progress of its own: being shown is recorded in the
 * model, and the click asks the model for the ready state. The model is held by reference and must
 * outlive the page.
 */
#include "app/onboarding/ui/WhatsNewPage.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"
#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::onboarding {
namespace {

// One feature: its card with the picture, then its title and one sentence. The
// card is decoration, painted here rather than being a widget of its own: a
// field of the palette's view colour with a soft shadow and a thin border.
class ProductFeature final : public QWidget {
public:
    // The picture gets at most 84 of these 110 pixels: painting takes 3 off each side for the
    // shadow and another 10 as margin.
    static constexpr int kCardHeight = 110;

    ProductFeature(FeatureArt art, const QString& title, const QString& info) : art_(art) {
        setObjectName(title);
        setMinimumSize(20, 50);
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(6);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout owns this item; card_ only points at it to learn where the card goes.
        card_ = new QSpacerItem(20, kCardHeight, QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addItem(card_);
        layout->addSpacing(12);
        layout->addWidget(label(title, TextStyle::body, true));
        layout->addWidget(label(info, TextStyle::body));
        // Spare height gathers below the text, so the cards stay level when the sentences wrap to
        // different numbers of lines.
        layout->addStretch(1);
    }

    QRect cardRect() const { return card_->geometry(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(cardRect()).adjusted(3, 3, -3, -3);
        // Goes from the widest rectangle to the narrowest with alpha 9, 14 and 28. They overlap,
        // so the shadow is darkest at the card and fades outward within the 3 pixel inset.
        for (int i = 3; i > 0; --i) p.fillRect(card.adjusted(-i, -i, i, i), QColor(0, 0, 0, 84 / (i * 3)));
        p.fillRect(card, palette().color(QPalette::Base));
        const QRectF inner = card.adjusted(10, 10, -10, -10);
        const int side = static_cast<int>(std::min(inner.width(), inner.height()));
        const qreal ratio = devicePixelRatioF();
        // Rendered in device pixels, then tagged with the ratio: at ratio 2 a side of 84 gives a
        // 168 pixel picture that still covers 84 logical units.
        QPixmap art = featureArt(art_, qRound(side * ratio), qRound(side * ratio), palette());
        art.setDevicePixelRatio(ratio);
        p.drawPixmap(QPointF(inner.center().x() - side / 2.0, inner.center().y() - side / 2.0), art);
        p.setPen(
            QPen(ui::mixColors(palette().color(QPalette::Base), palette().color(QPalette::Text), 0.35), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inward puts the thin pen on pixel centres; on the edge itself, antialiasing
        // would spread it over two pixels.
        p.drawRect(card.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    FeatureArt art_;
    QSpacerItem* card_;
};

}  // namespace

WhatsNewPage::WhatsNewPage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent), model_(model), button_(new QPushButton(localizedText("Continue"))) {
    setObjectName(QStringLiteral("WhatsNew"));
    setAccessibleName(localizedText("What's New in Kestovar 3"));
    QBoxLayout* layout = pageLayout(this);
    layout->setSpacing(OnboardingSpacing::section);
    layout->addWidget(label(localizedText("What's New in Kestovar 3"), TextStyle::largeTitle));
    layout->addWidget(
        label(localizedText("More data savings. Better overview of your traffic. Still as easy."),
              TextStyle::title2));
    layout->addSpacing(1);
    auto* features = new QHBoxLayout;
    features->setSpacing(40);
    features->setContentsMargins(20, 0, 20, 0);
    features->setAlignment(Qt::AlignTop);
    features->addWidget(
        new ProductFeature(
            FeatureArt::liveMonitoring, localizedText("Live Monitor", "Live Monitor title"),
            localizedText("Track where all of your applications connect to, how much data they transfer",
                          "Live Monitor info in onboarding")),
        1);
    features->addWidget(
        new ProductFeature(FeatureArt::fasterExperience, localizedText("Nicer, faster", "Nicer faster title"),
                           localizedText("New UI and engine, drag and drop, built for Linux",
                                         "Faster experience info in onboarding")),
        1);
    features->addWidget(
        new ProductFeature(FeatureArt::reports, localizedText("Reports", "Reports title"),
                           localizedText("Review past data usage from the last session, day, week or month",
                                         "Reports info in onboarding")),
        1);
    // The features have no parent until this call hands them to the page layout's widget.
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
    // Spontaneous show events come from the window system, as when a minimised window returns, and
    // are not a new showing.
    if (!event->spontaneous()) model_.recordWhatsNewShown();
}

}  // namespace kestovar::onboarding
