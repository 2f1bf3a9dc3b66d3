/*
 * A slider over the positions of the timeout table that speaks in seconds to its owner and in
 * labels to screen readers. The position is the only state: seconds and label are derived from it
 * at each call. The first slider constructed installs an accessibility factory for the process,
 * which gives objects of this class an interface with the label as value text.
 */
#include "app/ui/preferences/general/SoundTimeoutSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <mutex>

#include "app/ui/preferences/general/SoundTimeoutMap.h"

namespace kestovar::ui {
namespace {

// A slider whose value a screen reader reads as the time it stands for.
class TimeoutSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TimeoutSliderAccessible(SoundTimeoutSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the value interface is the second base, so its address differs from
        // that of the object itself.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        // Reads "10 minutes" where the plain number would be 3.
        if (kind == QAccessible::Value) return slider()->accessibilityValue();
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return slider()->value(); }
    // Goes through the slider's own setValue, which bounds the number to the range and emits
    // valueChanged, so a change by a screen reader takes the same path as a drag.
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    SoundTimeoutSlider* slider() const { return static_cast<SoundTimeoutSlider*>(widget()); }
};

void installTimeoutSliderAccessible() {
    // Factories are global to the application; a second slider must not add another.
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* slider = qobject_cast<SoundTimeoutSlider*>(object)) return new TimeoutSliderAccessible(slider);
            // Null leaves other objects to the remaining factories.
            return nullptr;
        });
    });
}

}  // namespace

SoundTimeoutSlider::SoundTimeoutSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    installTimeoutSliderAccessible();
    setRange(0, soundTimeoutPositionCount - 1);
    setSingleStep(1);
    setPageStep(1);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setFocusPolicy(Qt::StrongFocus);
    // Set before the connection below, so the starting position announces no change.
    setValue(soundTimeoutOnlyOncePosition);
    connect(this, &QSlider::valueChanged, this, [this] {
        QAccessibleValueChangeEvent event(this, value());
        QAccessible::updateAccessibility(&event);
    });
}

std::int64_t SoundTimeoutSlider::timeoutValue() const { return soundTimeoutSeconds(value()); }

// A time between stops moves the slider to the stop below: after 900, timeoutValue answers 600.
// The owner must keep the exact number if it needs it.
void SoundTimeoutSlider::setTimeoutValue(std::int64_t seconds) {
    if (seconds == timeoutValue()) return;
    setValue(soundTimeoutPosition(seconds));
}

QString SoundTimeoutSlider::accessibilityValue() const { return QString::fromStdString(soundTimeoutLabel(value())); }

}  // namespace kestovar::ui
