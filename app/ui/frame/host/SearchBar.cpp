/*
 * Builds a row in which the search text lives in the owner's binding. The field, the clear button
 * and the Done button work on that binding, and a subscription to its changes shows or hides the
 * clear button. Showing the bar queues a delayed focus request and hiding it withdraws both
 * request and focus; either way the state passes through isResponder_, which the field is bound
 * to.
 */
#include "app/ui/frame/host/SearchBar.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {
namespace {

constexpr int kFieldPadding = 15;
constexpr int kClearTrailingPadding = 18;
// Room above and below the bar, so that it never touches the popover's edge.
constexpr int kBarTopPadding = 10;
constexpr int kBarBottomPadding = 4;

QString searchBarText(std::string_view english, std::string_view comment) {
    return QString::fromStdString(localized(english, comment));
}

}  // namespace

// Without keepVisible a Done button is added. A paddingLeading of -5 then shrinks the field's
// right margin from 15 to 10 and -20 stops at 0, while 8 leaves the margin alone and puts 8 pixels
// of spacing before the button.
SearchBar::SearchBar(Binding<std::string> text, Binding<bool> visible, bool keepVisible, bool interceptCommands,
                     double paddingLeading, double paddingTrailing, QWidget* parent)
    : QWidget(parent), text_(text), visible_(std::move(visible)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kBarTopPadding, 0, kBarBottomPadding);
    row->setSpacing(0);

    auto* fieldBox = new QWidget(this);
    auto* fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(kFieldPadding, 0, kFieldPadding, 0);
    field_ = new FocusableTextField(text, Binding<bool>::to(isResponder_), interceptCommands, fieldBox);
    field_->setAccessibleName(searchBarText("Search", "Search field accessibility label"));
    fieldRow->addWidget(field_);
    row->addWidget(fieldBox, 1, Qt::AlignVCenter);

    clear_ = new QToolButton(field_);
    clear_->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    clear_->setAutoRaise(true);
    clear_->setCursor(Qt::ArrowCursor);
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setAccessibleName(searchBarText("Clear", "Clear search button accessibility label"));
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, [this] { text_.set(""); });

    if (!keepVisible) {
        done_ = new QPushButton(searchBarText("Done", "Search bar close button"), this);
        done_->setAutoDefault(false);
        auto* doneBox = new QWidget(this);
        auto* doneRow = new QHBoxLayout(doneBox);
        doneRow->setContentsMargins(0, 0, static_cast<int>(paddingTrailing), 0);
        doneRow->addWidget(done_);
        // A negative leading padding lets the button reach into the field's padding.
        if (paddingLeading < 0)
            fieldRow->setContentsMargins(kFieldPadding, 0, std::max(0, kFieldPadding + int(paddingLeading)), 0);
        else
            row->addSpacing(static_cast<int>(paddingLeading));
        row->addWidget(doneBox, 0, Qt::AlignVCenter);
        connect(done_, &QPushButton::clicked, this, [this] {
            visible_.set(false);
            text_.set("");
        });
    }

    // The sink holds a guarded pointer instead of this, so a value that arrives after the bar is
    // destroyed is dropped.
    QPointer<SearchBar> guard(this);
    text_.changes
        .sink([guard](const std::string& value) {
            if (guard) guard->clear_->setVisible(!value.empty());
        })
        .store(subscriptions_);
}

SearchBar::~SearchBar() { subscriptions_.clear(); }

void SearchBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored, and do not count as a new showing.
    if (event->spontaneous()) return;
    // The field takes focus once the bar has settled in, whether it came with its
    // "Done" button or is permanent.
    const unsigned showing = ++shown_;
    // If the bar is shown (count 1), hidden (2) and shown again (3) within the delay, the first
    // request finds 3 instead of 1 and leaves the focus alone.
    QPointer<SearchBar> guard(this);
    DispatchQueue::main()->asyncAfter(focusDelay, [guard, showing] {
        if (guard && guard->shown_ == showing && guard->isVisible()) guard->isResponder_ = true;
    });
    placeClearButton();
}

void SearchBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    ++shown_;
    isResponder_ = false;
}

void SearchBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeClearButton();
}

void SearchBar::placeClearButton() {
    const QSize size = clear_->sizeHint();
    // The button is a square no taller than the field. With a field of 200 by 22 and a hint height
    // of 24, the side is 22 and x is 200 - 22 - (18 - 15) = 175.
    const int side = std::min(size.height(), field_->height());
    // Its trailing padding counts from the outer edge of the field's own padding.
    clear_->setGeometry(field_->width() - side - (kClearTrailingPadding - kFieldPadding), (field_->height() - side) / 2,
                        side, side);
    // Reserved even while the button is hidden, so the text area keeps its width when the button
    // appears.
    field_->setTextMargins(0, 0, side, 0);
}

}  // namespace kestovar::ui
