/*
 * Shows seven equally wide day names in a row, starting where the layout's hours margin ends.
 * Every resize, font change or locale change chooses again, column by column, between the long and
 * the short name. The long one is also kept as the label's accessible name.
 */
#include "app/ui/schedule/view/WeekHeaderView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/layout/ScheduleWeekdays.h"

namespace kestovar::ui {

WeekHeaderView::WeekHeaderView(QWidget* parent) : QWidget(parent) {
    // The names stand over the week's columns, which run left to right in every
    // language (see ScheduleView): a mirrored row would name the wrong days.
    setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(static_cast<int>(ScheduleViewLayout::hoursMargin), 0, 0, 0);
    row->setSpacing(0);
    for (auto& label : days_) {
        label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        // Replaces the minimum a label takes from its text, which would keep narrow columns from
        // shrinking evenly.
        label->setMinimumWidth(1);
        row->addWidget(label, 1);
    }
    setMinimumHeight(preferredHeight);
    updateDayLabels();
}

void WeekHeaderView::updateDayLabels() {
    const auto titles = weekHeaderTitles(locale());
    const auto shortTitles = weekHeaderTitles(locale(), QLocale::ShortFormat);
    for (int column = 0; column < 7; ++column) {
        if (!days_[column]) continue;
        // The short name where the long one does not fit; a screen reader hears the long one.
        const bool fits = days_[column]->fontMetrics().horizontalAdvance(titles[column]) <= days_[column]->width() ||
                          days_[column]->width() <= 1;
        // A name measuring 100 in a label 90 wide gives way to the short one; a label no wider
        // than 1 keeps the long name.
        days_[column]->setText(fits ? titles[column] : shortTitles[column]);
        days_[column]->setAccessibleName(titles[column]);
    }
}

QString WeekHeaderView::dayLabel(int column) const {
    // The visible text may be the short form, so the accessible name is read; a column outside 0
    // to 6 gives an empty string.
    return column >= 0 && column < 7 && days_[column] ? days_[column]->accessibleName() : QString();
}

void WeekHeaderView::setRightMargin(int margin) {
    auto* row = layout();
    QMargins m = row->contentsMargins();
    m.setRight(margin);
    row->setContentsMargins(m);
}

void WeekHeaderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::FontChange) updateDayLabels();
}

void WeekHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateDayLabels();
}

void WeekHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ground = palette().color(QPalette::Window);
    ground.setAlphaF(0.92f);
    painter.fillRect(rect(), ground);
    QColor line = palette().color(QPalette::Mid);
    painter.setPen(line);
    // At a height of 28 this is y 27.5, the middle of the last pixel row.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

}  // namespace kestovar::ui
