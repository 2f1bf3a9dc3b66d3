#include "app/ui/preferences/privacy/PrivacyLockedView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

PrivacyLockPicture::PrivacyLockPicture(QWidget* parent) : QWidget(parent) {
    setFixedSize(96, 96);
    setAccessibleName(QString::fromStdString(localized("Locked", "Privacy pane lock picture")));
}

void PrivacyLockPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = secondaryTextColor(palette());
    const double w = width();
    const double h = height();
    // The shackle over the body, the body a rounded box with a keyhole cut out.
    QPen shackle(colour, w * 0.1, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    const QRectF arc(w * 0.3, h * 0.1, w * 0.4, h * 0.45);
    QPainterPath bow;
    bow.moveTo(arc.left(), h * 0.47);
    bow.lineTo(arc.left(), arc.center().y());
    bow.arcTo(arc, 180, -180);
    bow.lineTo(arc.right(), h * 0.47);
    painter.drawPath(bow);
    QPainterPath body;
    body.addRoundedRect(QRectF(w * 0.18, h * 0.44, w * 0.64, h * 0.48), w * 0.08, w * 0.08);
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(w * 0.5, h * 0.62), w * 0.06, w * 0.06);
    keyhole.addRect(QRectF(w * 0.475, h * 0.62, w * 0.05, h * 0.14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(body.subtracted(keyhole));
}

PrivacyLockedView::PrivacyLockedView(std::shared_ptr<LocalAuthenticationModel> lock, QWidget* parent)
    : QWidget(parent), lock_(std::move(lock)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch();
    layout->addWidget(new PrivacyLockPicture(this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(QString::fromStdString(localized("Privacy preferences are locked")), this);
    title->setTextFormat(Qt::PlainText);
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.8);
    title->setFont(large);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    unlock_ = new QPushButton(QString::fromStdString(localized("Unlock")), this);
    unlock_->setDefault(true);
    unlock_->setAccessibleDescription(QString::fromStdString(localized(
        "Asks for your password to show the recorded domains", "Privacy pane unlock button description")));
    layout->addWidget(unlock_, 0, Qt::AlignHCenter);
    notice_ = new QLabel(this);
    // The reason may carry the system's own text: never markup.
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignHCenter);
    notice_->setAccessibleName(
        QString::fromStdString(localized("Unlock problem", "Privacy pane notice label")));
    notice_->hide();
    layout->addWidget(notice_);
    layout->addStretch();

    connect(unlock_, &QPushButton::clicked, this, [this] { lock_->unlock(); });
    subscriptions_.push_back(
        lock_->authenticating.publisher().sink([this](bool busy) { setAsking(busy); }));
    subscriptions_.push_back(lock_->notice.publisher().sink([this](const std::optional<std::string>& notice) {
        notice_->setText(notice ? QString::fromStdString(*notice) : QString());
        notice_->setVisible(notice.has_value());
    }));
}

void PrivacyLockedView::setAsking(bool asking) {
    // A focused button that is disabled hands the keyboard on to the next control of the window, which
    // from here is the first pane button of the toolbar: it would look chosen while this pane is shown.
    // The view holds the keyboard while the system asks and gives it back to the button afterwards.
    if (asking && window()->focusWidget() == unlock_) setFocus(Qt::OtherFocusReason);
    unlock_->setEnabled(!asking);
    if (!asking && window()->focusWidget() == this) unlock_->setFocus(Qt::OtherFocusReason);
}

PrivacyLockedView::~PrivacyLockedView() {
    subscriptions_.clear();
}

}  // namespace kestovar::ui
