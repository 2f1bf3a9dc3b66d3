#pragma once
// The bar of the seven weekday names above the day columns, in the order and
// language of the widget's locale, renamed when the locale changes. It floats
// over the top of the schedule's scroll view on a translucent ground. Like the
// week below it, it runs left to right in right-to-left languages too.
#include <QWidget>
#include <array>

class QLabel;

namespace kestovar::ui {

class WeekHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int preferredHeight = 40;

    explicit WeekHeaderView(QWidget* parent = nullptr);

    void updateDayLabels();
    // The room right of the last column (a vertical scroll bar's width).
    void setRightMargin(int margin);
    QString dayLabel(int column) const;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QLabel*, 7> days_{};
};

}  // namespace kestovar::ui
