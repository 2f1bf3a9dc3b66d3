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

// A green circled check mark, drawn at a scale about its centre and an opacity.
class CheckmarkView final : public QWidget {
public:
    static constexpr int kSide = 96;
    CheckmarkView() { setFixedSize(kSide, kSide); }

    double scale = OnboardingDonePage::kInitialCheckmarkScale;
    double opacity = 0.0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(std::clamp(opacity, 0.0, 1.0));
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(scale, scale);
        const QColor green(52, 199, 89);
        p.setPen(QPen(green, 5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), kSide / 2.0 - 4, kSide / 2.0 - 4);
        QPen tick(green, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        p.drawPolyline(QPolygonF({QPointF(-20, 2), QPointF(-6, 16), QPointF(22, -14)}));
    }
};

OnboardingDonePage::OnboardingDonePage(OnboardingUiStatusModel& model, QWidget* parent)
    : OnboardingPageWidget(parent),
      model_(model),
      checkmark_(new CheckmarkView),
      toggle_(new QCheckBox(localizedText("Start Kestovar when opening the session (recommended)",
                                          "Launch with session toggle"))),
      button_(new QPushButton(localizedText("Let's go"))) {
    setObjectName(QStringLiteral("OnboardingDone"));
    auto* layout = new QVBoxLayout(this);
    // The note for systems that cannot filter some of their own programs has no
    // counterpart here: the check mark always sits lower.
    layout->addSpacing(70);
    layout->addWidget(checkmark_, 0, Qt::AlignHCenter);
    layout->addWidget(label(localizedText("Kestovar is ready"), TextStyle::largeTitle));
    layout->addSpacing(20);
    layout->addWidget(toggle_, 0, Qt::AlignHCenter);
    auto* note = label(localizedText("Keep Kestovar running at all times to ensure that all data is monitored and "
                                     "controlled"),
                       TextStyle::caption);
    note->setForegroundRole(QPalette::PlaceholderText);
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
        if (model_.launchOnStartup().get() != launch) model_.setLaunchOnStartup(launch);
    });
    connect(button_, &QPushButton::clicked, this, [this] {
        model_.setOnboardingShown(true);
        if (const auto controller = model_.onboardingController()) controller->userGo();
    });

    scale_.setDuration(kCheckmarkPopMs);
    scale_.setEasingCurve(checkmarkSpring());
    connect(&scale_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        checkmark_->scale = v.toDouble();
        checkmark_->update();
    });
    opacity_.setDuration(500);
    connect(&opacity_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        checkmark_->opacity = v.toDouble();
        checkmark_->update();
    });
}

OnboardingDonePage::~OnboardingDonePage() { subscriptions_.clear(); }

double OnboardingDonePage::checkmarkScale() const { return checkmark_->scale; }
double OnboardingDonePage::checkmarkOpacity() const { return checkmark_->opacity; }

void OnboardingDonePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || appeared_) return;
    appeared_ = true;
    QPointer<OnboardingDonePage> guard(this);
    DispatchQueue::main()->asyncAfter(kCheckmarkDelaySeconds, [guard] {
        if (guard) guard->popCheckmark();
    });
}

void OnboardingDonePage::popCheckmark() {
    scale_.setStartValue(checkmark_->scale);
    scale_.setEndValue(1.0);
    scale_.start();
    opacity_.setStartValue(checkmark_->opacity);
    opacity_.setEndValue(1.0);
    opacity_.start();
}

}  // namespace kestovar::onboarding
