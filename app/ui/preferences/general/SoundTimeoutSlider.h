#pragma once
// The quiet-time slider: positions 0 to 7 of the timeout map, the chosen
// time's label as its value for screen readers.
#include <QSlider>
#include <cstdint>

namespace kestovar::ui {

class SoundTimeoutSlider : public QSlider {
    Q_OBJECT
public:
    explicit SoundTimeoutSlider(QWidget* parent = nullptr);

    // The seconds of the shown position.
    std::int64_t timeoutValue() const;
    // Moves to the position that shows the value; a value the slider shows already moves nothing.
    void setTimeoutValue(std::int64_t seconds);
    // The shown position's label ("30 minutes", "Only once").
    QString accessibilityValue() const;
};

}  // namespace kestovar::ui
