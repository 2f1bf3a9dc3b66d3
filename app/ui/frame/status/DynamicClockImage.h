#pragma once
// Draws the clock face of a time as an image: outline and hands, a diagonal
// stroke across it (crossed), or a filled disc with the hands cut out (filled).
// A template image is black on transparent; the view tints it.
#include <QImage>
#include <optional>

#include "app/ui/frame/status/ClockFace.h"

namespace kestovar::ui {

class DynamicClockImage {
public:
    // `side` in pixels of the square image (the smaller of the two sizes given).
    static QImage image(const std::optional<Date>& date, ClockStyle style, int width, int height,
                        const Calendar& calendar = *sharedCalendar());
    static QImage image(const ClockImageSpec& spec, int side, const Calendar& calendar = *sharedCalendar()) {
        return image(spec.date, spec.style, side, side, calendar);
    }
};

}  // namespace kestovar::ui
