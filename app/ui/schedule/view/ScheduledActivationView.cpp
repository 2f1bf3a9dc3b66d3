#include "app/ui/schedule/view/ScheduledActivationView.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/schedule/layout/HatchBrush.h"
#include "app/ui/schedule/view/ScheduledActivationAccessible.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

// Two links of a chain, drawn in the text colour.
void drawActivationLinkMark(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color);
    pen.setWidthF(1.3);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.translate(box.center());
    painter.rotate(-45);
    const double w = box.width() * 0.55, h = box.height() * 0.32;
    painter.drawRoundedRect(QRectF(-w + w * 0.3, -h / 2, w, h), h / 2, h / 2);
    painter.drawRoundedRect(QRectF(-w * 0.3, -h / 2, w, h), h / 2, h / 2);
    painter.restore();
}

}  // namespace

ScheduledActivationView::ScheduledActivationView(QWidget* parent) : OrderableView(parent) {
    ScheduledActivationAccessible::install();
    // The schedule view handles every press and drag, on items and empty space alike.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);  // focused by the schedule view's keyboard handling
    setAccessibleDescription(
        QString::fromStdString(localized("Activation event", "Activation event role name for accessibility")));
}

void ScheduledActivationView::configure(const ScheduleItemConfiguration& configuration) {
    if (configuration == configuration_) return;
    configuration_ = configuration;
    updateAccessibleName();
    update();
}

void ScheduledActivationView::setDayOfWeek(int dayOfWeek) {
    if (dayOfWeek == dayOfWeek_) return;
    dayOfWeek_ = dayOfWeek;
    updateAccessibleName();
}

void ScheduledActivationView::apply(const ScheduleViewLayoutAttributes& attributes) {
    // The labels follow the block's height, a reused view's first frame included.
    const double h = attributes.frame.height();
    titleShown_ = h >= titleMinimumHeight;
    informativeShown_ = h >= informativeMinimumHeight;
    // The layout's frame, rounded out to whole points so neighbouring blocks meet.
    setGeometry(QRect(QPoint(static_cast<int>(std::floor(attributes.frame.left())),
                             static_cast<int>(std::floor(attributes.frame.top()))),
                      QPoint(static_cast<int>(std::ceil(attributes.frame.right())) - 1,
                             static_cast<int>(std::ceil(attributes.frame.bottom())) - 1)));
    setZOrder(attributes.zIndex);
    configuration_.isOff = attributes.isOff;
    update();
}

void ScheduledActivationView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
    QAccessible::State state;
    state.selected = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
}

bool ScheduledActivationView::darkGround() const { return palette().color(QPalette::Base).lightnessF() < 0.5; }

double ScheduledActivationView::bodyOpacity() const {
    if (selected_) return 1.0;
    return darkGround() ? 0.4 : 0.3;
}

QColor ScheduledActivationView::groundColor() const {
    const QColor base = palette().color(QPalette::Base);
    // An off period's text lies partly on its grey bands: the bands are the ground it must read on.
    const QColor body = configuration_.isOff ? QColor::fromRgbF(0.35f, 0.35f, 0.35f) : configuration_.color;
    if (!body.isValid()) return base;
    QColor ground = mixColors(base, body, bodyOpacity());
    ground.setAlpha(255);
    return ground;
}

QColor ScheduledActivationView::textColor() const {
    QColor preferred = Qt::white;
    if (!selected_ && configuration_.color.isValid()) {
        if (darkGround()) {
            preferred = configuration_.color;
        } else {
            const QColor hsv = configuration_.color.toHsv();
            preferred = QColor::fromHsvF(hsv.hsvHueF() < 0 ? 0 : hsv.hsvHueF(), hsv.hsvSaturationF(), hsv.valueF() / 2, 1.0);
        }
    }
    // The period's colour over a faint body of that same colour reads poorly (red on dark red): it is
    // lightened or darkened until it reads.
    return readableOn(preferred, groundColor());
}

QColor ScheduledActivationView::informativeColor() const {
    // Fainter than the title, as the configuration asks, but never below what reads.
    const QColor ground = groundColor();
    return readableOn(mixColors(textColor(), ground, 1.0 - configuration_.informativeAlpha), ground);
}

QRectF ScheduledActivationView::titleBand() const {
    if (!titleShown_) return {};
    QFont titleFont = font();
    titleFont.setBold(true);
    // The text box's inset above and below the line.
    return QRectF(0, 0, width(), QFontMetricsF(titleFont).height() + 2);
}

void ScheduledActivationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    const QRectF border(0, 0, periodBorderSize, bounds.height());
    const QRectF body(periodBorderSize, 0, bounds.width() - periodBorderSize, bounds.height());
    painter.fillRect(border, configuration_.color);
    QColor bodyColor = configuration_.color;
    bodyColor.setAlphaF(static_cast<float>(bodyOpacity()));
    if (configuration_.isOff) {
        painter.save();
        painter.setOpacity(bodyOpacity());
        painter.fillRect(body, hatchBrush(QColor::fromRgbF(0.35f, 0.35f, 0.35f), Qt::transparent, 3.0, 45.0));
        painter.restore();
    } else {
        painter.fillRect(body, bodyColor);
    }

    const QColor text = textColor();
    const QRectF textBox = body.adjusted(3, 1, -3, -1);
    QFont titleFont = font();
    titleFont.setBold(true);
    const QFontMetricsF titleMetrics(titleFont);
    if (titleShown_) {
        painter.setFont(titleFont);
        painter.setPen(text);
        const double linkSide = configuration_.showsLink ? titleMetrics.height() : 0;
        const QRectF titleBox(textBox.left(), textBox.top(), textBox.width() - linkSide, titleMetrics.height());
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop,
                         titleMetrics.elidedText(configuration_.title, Qt::ElideRight, titleBox.width()));
        if (configuration_.showsLink)
            drawActivationLinkMark(painter, QRectF(textBox.right() - linkSide, textBox.top(), linkSide, linkSide), text);
    }
    if (informativeShown_) {
        const QFontMetricsF metrics(font());
        painter.setFont(font());
        painter.setPen(informativeColor());
        const QRectF infoBox(textBox.left(), textBox.top() + titleMetrics.height(), textBox.width(), metrics.height());
        painter.drawText(infoBox, Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(configuration_.informativeText, Qt::ElideRight, infoBox.width()));
    }
    if (hasFocus()) {
        QPen focusPen(palette().color(QPalette::Highlight));
        focusPen.setWidthF(2);
        painter.setPen(focusPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bounds.adjusted(1, 1, -1, -1));
    }
}

void ScheduledActivationView::updateAccessibleName() {
    // By position: a translation may put the time first, and a profile's name is never read as a placeholder.
    const std::string name = fillLocalizedFormat(localized("Profile %1$@. Starts at %2$@", "Activation accessibility label"),
                                                 {configuration_.informativeText.toStdString(), configuration_.title.toStdString()});
    QString spoken = QString::fromStdString(name);
    if (dayOfWeek_ >= 1 && dayOfWeek_ <= 7) {
        // The day first, as the week shows it, in the user's language (Qt counts Monday as 1).
        const int qtDay = dayOfWeek_ == 1 ? 7 : dayOfWeek_ - 1;
        spoken = locale().standaloneDayName(qtDay, QLocale::LongFormat) + QStringLiteral(": ") + spoken;
    }
    setAccessibleName(spoken);
}

}  // namespace kestovar::ui
