#pragma once
// An hour line of the week, or the line of the present time: a hairline from
// the hours column to the right edge, the time right-aligned in the hours
// column, and for the present a dot at the left of today's column. Everything
// it shows comes from the layout's attributes.
#include <QColor>
#include <QLocale>
#include <utility>
#include <vector>

#include "app/ui/frame/controls/views/OrderableView.h"
#include "app/ui/schedule/layout/ScheduleElements.h"

namespace kestovar::ui {

class HourMarkerView : public OrderableView {
    Q_OBJECT
public:
    explicit HourMarkerView(QWidget* parent = nullptr);

    void apply(const ScheduleViewLayoutAttributes& attributes);
    // Where the line is not drawn (from, to; in the view's x): the present time's line gives way to
    // the start times of the periods it crosses, which it would otherwise strike through.
    void setLineGaps(std::vector<std::pair<double, double>> gaps);
    const std::vector<std::pair<double, double>>& lineGaps() const { return gaps_; }
    // The line's y inside the view.
    double lineY() const;

    QString text() const { return text_; }
    bool textIsHidden() const { return textHidden_; }
    double dotPosition() const { return dotPosition_; }
    QColor lineColor() const { return lineColor_; }
    QColor textColor() const { return textColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool textHidden_ = false;
    double dotPosition_ = -1;
    QColor lineColor_ = Qt::black;
    QColor textColor_ = Qt::black;
    std::vector<std::pair<double, double>> gaps_;
};

}  // namespace kestovar::ui
