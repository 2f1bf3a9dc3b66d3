/*
 * Presents an OSXSwitch to assistive technology as a check box, adding to what QAccessibleWidget
 * already answers. State and value are read from the control on each query, so nothing is kept
 * here that could go stale, and press and toggle are handed to the control. QAccessible creates
 * these objects through the factory that install() registers, so install() has to run before a
 * switch is first queried.
 */
#include "app/ui/frame/controls/painted/SwitchAccessible.h"

#include <mutex>

#include "app/ui/frame/controls/painted/OSXSwitch.h"

namespace kestovar::ui {

SwitchAccessible::SwitchAccessible(OSXSwitch* control) : QAccessibleWidget(control, QAccessible::CheckBox) {}

// The unchecked cast holds because the constructor takes nothing but an OSXSwitch.
OSXSwitch* SwitchAccessible::control() const { return static_cast<OSXSwitch*>(widget()); }

QAccessible::State SwitchAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = control()->isOn();
    return state;
}

QString SwitchAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
        case QAccessible::Value:
            return control()->isOn() ? QStringLiteral("1") : QStringLiteral("0");
        case QAccessible::Help:
            return widget()->accessibleDescription();
        default:
            return QAccessibleWidget::text(kind);
    }
}

QStringList SwitchAccessible::actionNames() const {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
}

void SwitchAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction() || actionName == toggleAction())
        control()->accessibilityPerformPress();
    else
        QAccessibleWidget::doAction(actionName);
}

void SwitchAccessible::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* control = qobject_cast<OSXSwitch*>(object)) return new SwitchAccessible(control);
            // Null makes QAccessible go on to its other factories.
            return nullptr;
        });
    });
}

}  // namespace kestovar::ui
