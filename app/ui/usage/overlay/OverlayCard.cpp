#include "app/ui/usage/overlay/OverlayCard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QShortcut>
#include <QStringList>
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

// The height of a label's text wrapped at `width` (the label's own height-for-width
// is not to be trusted before the label has been laid out once).
int wrappedTextHeight(const QLabel& label, int width) {
    if (label.text().isEmpty()) return 0;
    const QRect bounds = label.fontMetrics().boundingRect(QRect(0, 0, std::max(1, width), 100000),
                                                          Qt::TextWordWrap | Qt::AlignHCenter, label.text());
    return bounds.height() + label.contentsMargins().top() + label.contentsMargins().bottom();
}

constexpr double kCardTintAlpha = 0.3;

// A plain QWidget is a nameless filler that screen readers pass over: the card is a panel, named by its title.
QAccessibleInterface* overlayCardAccessible(const QString&, QObject* object) {
    auto* card = qobject_cast<OverlayCard*>(object);
    return card ? new QAccessibleWidget(card, QAccessible::Grouping) : nullptr;
}

QColor cardTint(const QPalette& palette) {
    return mixColors(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.5);
}

}  // namespace

OverlayCard::OverlayCard(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&overlayCardAccessible);
        return true;
    }();
    (void)factoryInstalled;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sideInset, inset, sideInset, buttonBottomPadding);
    column->addStretch(1);
    lines_ = new QWidget(this);
    auto* linesLayout = new QVBoxLayout(lines_);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(lines_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    footnote_ = overlayCardLabel({}, this);
    footnote_->hide();
    showFootnoteColour();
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
    // Return presses the card's button wherever the keyboard is in the window: a default button works
    // only in a dialog, and the popover is none. Active only while the button shows and can be used.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), button_, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button_, [this] {
            if (button_->isVisible() && button_->isEnabled()) button_->click();
        });
    }
}

void OverlayCard::showFootnoteColour() {
    // Secondary, but on the tinted card: the window's secondary colour is moved until it reads on the tint.
    QColor ground = mixColors(palette().color(QPalette::Window), cardTint(palette()), kCardTintAlpha);
    ground.setAlpha(255);
    const QColor colour = readableOn(secondaryTextColor(palette()), ground);
    QPalette own = footnote_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) own.setColor(group, QPalette::WindowText, colour);
    footnote_->setPalette(own);
}

void OverlayCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) showFootnoteColour();
}

void OverlayCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The card is what the page offers now: the keyboard goes to its button unless it is somewhere that
    // takes keys of its own. The window or the host around the card holding it counts as nowhere.
    QWidget* focused = window()->focusWidget();
    if (!focused || focused == window() || focused->isAncestorOf(this) || !focused->isVisible())
        button_->setFocus(Qt::OtherFocusReason);
}

void OverlayCard::setLineText(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
    fitWidths();
    nameForScreenReaders();
}

void OverlayCard::nameForScreenReaders() {
    // The keyboard lands on the button: without these a screen reader says only its label ("Quit").
    // The card is named by its first line; the rest, the footnote with it, describes the card and the button.
    QStringList texts;
    for (auto* label : lines_->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts.append(label->text());
    if (!footnote_->text().isEmpty()) texts.append(footnote_->text());
    const QString name = texts.isEmpty() ? QString() : texts.takeFirst();
    const QString description = texts.join(QLatin1Char('\n'));
    setAccessibleName(name);
    setAccessibleDescription(description);
    // Readers announce the card (a panel) as the keyboard enters it; the button adds what the card explains.
    button_->setAccessibleDescription(description.isEmpty() ? name : description);
}

void OverlayCard::setLineHeight(QLabel* line, int height) {
    line->setProperty("fixedLineHeight", height);
    line->setFixedHeight(height);
    fitWidths();
}

QLabel* OverlayCard::addLine(const QString& text) {
    auto* label = overlayCardLabel(text, lines_);
    lines_->layout()->addWidget(label);
    fitWidths();
    nameForScreenReaders();
    return label;
}

void OverlayCard::setFootnote(const QString& text) {
    footnote_->setText(text);
    footnote_->setVisible(!text.isEmpty());
    fitWidths();
    nameForScreenReaders();
}

void OverlayCard::setButtonText(const QString& text) {
    button_->setText(text);
    button_->setAccessibleName(text);
}

void OverlayCard::fitWidths() {
    const int textWidth = std::max(0, width() - textMargin);
    // A wrapped line asks for the height its text takes at this width: the layout alone would give it one line.
    int linesHeight = 0;
    int shown = 0;
    for (auto* label : lines_->findChildren<QLabel*>()) {
        label->setFixedWidth(textWidth);
        // A line given a fixed height (a title) keeps it.
        const int wrapped = wrappedTextHeight(*label, textWidth);
        // A title keeps its one fixed height unless its text needs more.
        const int fixed = label->property("fixedLineHeight").toInt();
        label->setFixedHeight(std::max(fixed, wrapped));
        if (label->isHidden()) continue;
        linesHeight += label->maximumHeight();
        ++shown;
    }
    // The lines stay together above the gap, however tall the card is.
    if (shown > 0) linesHeight += (shown - 1) * lines_->layout()->spacing();
    lines_->setFixedHeight(linesHeight);
    footnote_->setFixedWidth(textWidth);
    footnote_->setFixedHeight(wrappedTextHeight(*footnote_, textWidth));
    button_->setFixedWidth(textWidth);
}

void OverlayCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitWidths();
}

QRect OverlayCard::cardRect() const { return rect().adjusted(sideInset, inset, -sideInset, -inset); }

void OverlayCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = cardTint(palette());
    fill.setAlphaF(kCardTintAlpha);
    QPainterPath card;
    card.addRoundedRect(QRectF(cardRect()), cornerRadius, cornerRadius);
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
