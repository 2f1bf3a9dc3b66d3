#pragma once
// A determinate progress shown as a pie: the whole disc in the accent colour at
// 30 % opacity and the done sector, clockwise from twelve o'clock, in the full
// accent colour. Nothing at all is drawn up to pieBlankFraction.
#include <QWidget>

namespace kestovar::ui {

// At or below this fraction the indicator stays blank.
constexpr double pieBlankFraction = 0.05;

// The done part of the disc, held to [0, 1]; 0 for an empty or inverted range.
double pieFraction(double value, double min, double max);
// Whether a pie of that fraction draws anything.
bool pieIsDrawn(double fraction);

class ActivityIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    explicit ActivityIndicator(QWidget* parent = nullptr);

    double minValue() const { return min_; }
    void setMinValue(double value);
    double maxValue() const { return max_; }
    void setMaxValue(double value);
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);

    double fraction() const { return pieFraction(value_, min_, max_); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
};

}  // namespace kestovar::ui
