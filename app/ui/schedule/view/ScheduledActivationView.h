#pragma once
// One period on the week: a bar in the period's colour on its left edge, a
// translucent body of that colour (opaque when selected), grey diagonal bands
// for a period that forces the filter off, the start time and the profile's
// name (hidden as the block gets short) and a link mark for a repetition or a
// range. Mouse input goes to the schedule view underneath; the keyboard
// focuses the item itself, and a screen reader reads it as one element.
#include <QColor>
#include <QString>
#include <functional>

#include "app/ui/frame/controls/views/OrderableView.h"
#include "app/ui/schedule/layout/ScheduleElements.h"
#include "app/ui/schedule/view/ScheduleItemConfiguration.h"

namespace kestovar::ui {

class ScheduledActivationView : public OrderableView {
    Q_OBJECT
public:
    static constexpr double periodBorderSize = 3.0;
    // Heights from which the labels show.
    static constexpr double titleMinimumHeight = 20;
    static constexpr double informativeMinimumHeight = 40;

    explicit ScheduledActivationView(QWidget* parent = nullptr);

    void configure(const ScheduleItemConfiguration& configuration);
    // The weekday the period lies on (1 Sunday … 7 Saturday), 0 for none: the periods of a repetition
    // or a range differ only in it, and a screen reader must tell them apart.
    void setDayOfWeek(int dayOfWeek);
    const ScheduleItemConfiguration& configuration() const { return configuration_; }
    void apply(const ScheduleViewLayoutAttributes& attributes);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isOff() const { return configuration_.isOff; }
    bool titleShown() const { return titleShown_; }
    bool informativeShown() const { return informativeShown_; }
    // The band across the top that holds the start time, in the view's coordinates; empty while the
    // time is not shown.
    QRectF titleBand() const;

    // What a screen reader's press does (the schedule view opens the period).
    void setPressHandler(std::function<void()> handler) { pressHandler_ = std::move(handler); }
    void accessibilityPerformPress() {
        if (pressHandler_) pressHandler_();
    }

    // The labels' colour: white when selected; else the period's colour, darkened on a light ground;
    // moved towards black or white as far as it takes to read on the body.
    QColor textColor() const;
    // The profile's name under the time: fainter where the configuration asks, still readable.
    QColor informativeColor() const;
    // What the text lies on: the body's colour at its opacity over the view's ground.
    QColor groundColor() const;
    // The body's opacity: opaque when selected, else faint (a little less on a dark ground).
    double bodyOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleName();
    bool darkGround() const;

    ScheduleItemConfiguration configuration_;
    int dayOfWeek_ = 0;
    bool selected_ = false;
    bool titleShown_ = true;
    bool informativeShown_ = true;
    std::function<void()> pressHandler_;
};

}  // namespace kestovar::ui
