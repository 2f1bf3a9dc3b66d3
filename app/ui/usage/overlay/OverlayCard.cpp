#include "app/ui/usage/overlay/OverlayCard.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {
namespace {

QLabel* overlayCardLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

OverlayCard::OverlayCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, buttonBottomPadding);
    column->addStretch(1);
    lines_ = new QWidget(this);
    auto* linesLayout = new QVBoxLayout(lines_);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(lines_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    footnote_ = overlayCardLabel({}, this);
    footnote_->hide();
    column->addWidget(footnote_, 0, Qt::AlignHCenter);
    button_ = new QPushButton(this);
    button_->setDefault(true);
    // A larger control than the desktop's default button.
    button_->setMinimumHeight(button_->sizeHint().height() + 8);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    setFocusProxy(button_);
}

QLabel* OverlayCard::addLine(const QString& text) {
    auto* label = overlayCardLabel(text, lines_);
    lines_->layout()->addWidget(label);
    fitWidths();
    return label;
}

void OverlayCard::setFootnote(const QString& text) {
    footnote_->setText(text);
    QPalette palette = footnote_->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    footnote_->setPalette(palette);
    footnote_->setVisible(!text.isEmpty());
}

void OverlayCard::setButtonText(const QString& text) {
    button_->setText(text);
    button_->setAccessibleName(text);
}

void OverlayCard::fitWidths() {
    const int textWidth = std::max(0, width() - textMargin);
    for (auto* label : lines_->findChildren<QLabel*>()) label->setFixedWidth(textWidth);
    footnote_->setFixedWidth(textWidth);
    button_->setFixedWidth(textWidth);
}

void OverlayCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitWidths();
}

void OverlayCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = mixColors(palette().color(QPalette::Window), palette().color(QPalette::WindowText), 0.5);
    fill.setAlphaF(0.3);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
    painter.fillPath(card, fill);
}

void OverlayCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kestovar::ui
