#include "app/ui/usage/rows/ElidedLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

namespace {

// A plain QWidget is a nameless filler to a screen reader: the label is read as the text it shows.
// Without a description of its own a widget offers its tooltip, which here is markup: the reader
// would spell the tags out. The tooltip's words are offered as they are instead.
class ElidedLabelAccessible final : public QAccessibleWidget {
public:
    explicit ElidedLabelAccessible(ElidedLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Description) return QAccessibleWidget::text(t);
        const auto* label = static_cast<const ElidedLabel*>(widget());
        if (!label->accessibleDescription().isEmpty()) return label->accessibleDescription();
        return label->toolTip().isEmpty() ? QString() : label->shownText();
    }
};

QAccessibleInterface* elidedLabelAccessible(const QString&, QObject* object) {
    auto* label = qobject_cast<ElidedLabel*>(object);
    return label ? new ElidedLabelAccessible(label) : nullptr;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&elidedLabelAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    textChanged();
}

QString ElidedLabel::shownText() const { return redacted_ ? QString() : text_; }

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

void ElidedLabel::setKeptEnd(int characters) {
    keptEnd_ = std::max(0, characters);
    update();
}

QString ElidedLabel::displayedText() const {
    if (redacted_) return {};
    const QFontMetrics metrics(font());
    const int room = width();
    if (keptEnd_ > 0 && keptEnd_ < text_.size() && metrics.horizontalAdvance(text_) > room) {
        const QString end = text_.right(keptEnd_);
        const int headRoom = room - metrics.horizontalAdvance(end);
        // Too narrow for even an ellipsis before the kept end: the label's own elision.
        if (headRoom >= metrics.horizontalAdvance(QStringLiteral("…")))
            return metrics.elidedText(text_.left(text_.size() - keptEnd_), Qt::ElideMiddle, headRoom) + end;
    }
    return metrics.elidedText(text_, elideMode_, room);
}

void ElidedLabel::setRedacted(bool redacted) {
    if (redacted == redacted_) return;
    redacted_ = redacted;
    textChanged();
}

void ElidedLabel::setLeftToRight(bool leftToRight) {
    leftToRight_ = leftToRight;
    update();
}

void ElidedLabel::setSecondary(bool secondary) {
    secondary_ = secondary;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void ElidedLabel::textChanged() {
    setAccessibleName(shownText());
    // A tooltip that looks like markup is drawn as rich text: escaped inside
    // explicit rich text, outside text shows as it is and loads nothing.
    setToolTip(redacted_ || text_.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(text_.toHtmlEscaped()));
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")) + 2, metrics.height()};
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor color = secondary_ ? secondaryTextColor(palette()) : palette().color(QPalette::WindowText);
    const QFontMetrics metrics(font());
    if (redacted_) {
        // A bar where the text would stand, as wide as the text, never wider than the label.
        const int width = std::min(metrics.horizontalAdvance(text_), this->width());
        const int height = std::max(4, metrics.ascent() - metrics.descent());
        QRectF bar(0, (this->height() - height) / 2.0, width, height);
        QColor fill = color;
        fill.setAlphaF(0.25);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(bar, 2, 2);
        painter.fillPath(path, fill);
        return;
    }
    painter.setPen(color);
    Qt::Alignment alignment = alignment_;
    if (leftToRight_) {
        // Placed by the layout's direction, laid out left to right.
        alignment = QStyle::visualAlignment(layoutDirection(), alignment_) | Qt::AlignAbsolute;
        painter.setLayoutDirection(Qt::LeftToRight);
    }
    // drawText with a plain string never interprets markup.
    painter.drawText(rect(), static_cast<int>(alignment), displayedText());
}

}  // namespace kestovar::ui
