/*
 * Builds the last page, ties its toggle and button to the model, and pops in a check mark that the
 * page paints itself. The toggle and the model's launch setting follow each other, through a
 * subscription one way and the toggled signal the other, each side acting only on a difference.
 * The first show that the application causes queues the pop on the main queue. Two animations then
 * change scale and opacity, and each step repaints the slot that the layout reserved.
 */
#include "app/onboarding/ui/OnboardingDonePage.h"

#include <QCheckBox>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::onboarding {

namespace {

// A green circled check mark of side 96, drawn at a scale about its centre and an opacity.
void paintCheckmark(QPainter& p, const QRectF& area, double scale, double opacity) {
    constexpr double side = OnboardingDonePage::kCheckmarkSide;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(opacity, 0.0, 1.0));
    p.translate(area.center());
    p.scale(scale, scale);
    const QColor green(52, 199, 89);
    p.setPen(QPen(green, 5));
    p.setBrush(Qt::NoBrush);
    // At scale 1 the ring's radius is 48 - 4 = 44, and half of the 5-wide pen takes it to 46.5,
    // within the slot's half side of 48.
    p.drawEllipse(QPointF(0, 0), side / 2.0 - 4, side / 2.0 - 4);
    p.setPen(QPen(green, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(-20, 2), QPointF(-6, 16), QPointF(22, -14)}));
    p.restore();
}

}  // namespace

// toggle_ and button_ start without a parent; adding them to the layout installed on this page
// makes them its children, so Qt deletes them with it.
OnboardingDonePage::OnboardingDonePage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent),
      model_(model),
      toggle_(new QCheckBox(localizedText("Start Kestovar when opening the session (recommended)",
                                          "Launch with session toggle"))),
      button_(new QPushButton(localizedText("Let's go"))) {
    setObjectName(QStringLiteral("OnboardingDone"));
    setAccessibleName(localizedText("Kestovar is ready"));
    QBoxLayout* layout = pageLayout(this);
    // The note for systems that cannot filter some of their own programs has no
    // counterpart here: the check mark always sits lower.
    layout->addSpacing(70 - OnboardingSpacing::top);
    checkmark_ = std::make_unique<PictureSlot>(layout, QSize(kCheckmarkSide, kCheckmarkSide));
    layout->addWidget(label(localizedText("Kestovar is ready"), TextStyle::largeTitle));
    layout->addSpacing(20);
    layout->addWidget(toggle_, 0, Qt::AlignHCenter);
    auto* note = secondaryLabel(localizedText("Keep Kestovar running at all times to ensure that all data is "
                                              "monitored and controlled"),
                                TextStyle::caption);
    layout->addWidget(note);
    layout->addStretch(1);
    button_->setDefault(true);
    layout->addWidget(button_, 0, Qt::AlignHCenter);

    QPointer<OnboardingDonePage> guard(this);
    model_.launchOnStartup()
        .publisher()
        .sink([guard](const bool& launch) {
            if (guard && guard->toggle_->isChecked() != launch) guard->toggle_->setChecked(launch);
        })
        .store(subscriptions_);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool launch) {
        // A value the model already holds is not sent back: setLaunchOnStartup also queues a write
        // of the setting.
        if (model_.launchOnStartup().get() != launch) model_.setLaunchOnStartup(launch);
    });
    connect(button_, &QPushButton::clicked, this, [this] {
        model_.setOnboardingShown(true);
        if (const auto controller = model_.onboardingController()) controller->userGo();
    });

    scale_.setDuration(kCheckmarkPopMs);
    scale_.setEasingCurve(checkmarkSpring());
    connect(&scale_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        checkmarkScale_ = v.toDouble();
        update(checkmark_->rect());
    });
    opacity_.setDuration(500);
    connect(&opacity_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        checkmarkOpacity_ = v.toDouble();
        update(checkmark_->rect());
    });
}

OnboardingDonePage::~OnboardingDonePage() {
    subscriptions_.clear();
}

void OnboardingDonePage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCheckmark(painter, checkmark_->rect(), checkmarkScale_, checkmarkOpacity_);
}

void OnboardingDonePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // neither it nor a later show may replay the pop.
    if (event->spontaneous() || appeared_) return;
    appeared_ = true;
    // The page may be deleted during the 0.6 s wait; the QPointer is then null and the block does
    // nothing.
    QPointer<OnboardingDonePage> guard(this);
    DispatchQueue::main()->asyncAfter(kCheckmarkDelaySeconds, [guard] {
        if (guard) guard->popCheckmark();
    });
}

// Starts from the current values, at first scale 0.25 and opacity 0. The fade ends after 500 ms,
// while the spring runs on to 800 ms.
void OnboardingDonePage::popCheckmark() {
    scale_.setStartValue(checkmarkScale_);
    scale_.setEndValue(1.0);
    scale_.start();
    opacity_.setStartValue(checkmarkOpacity_);
    opacity_.setEndValue(1.0);
    opacity_.start();
}

}  // namespace kestovar::onboarding
