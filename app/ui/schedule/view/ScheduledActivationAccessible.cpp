/*
 * Presents a period's item view to QAccessible by adding selection and a press to what Qt reports
 * for a plain widget; the press goes to the handler the item holds.
 */
#include "app/ui/schedule/view/ScheduledActivationAccessible.h"

#include <mutex>

#include "app/ui/schedule/view/ScheduledActivationView.h"

namespace kestovar::ui {

ScheduledActivationAccessible::ScheduledActivationAccessible(ScheduledActivationView* item)
    : QAccessibleWidget(item, QAccessible::ListItem) {}

ScheduledActivationView* ScheduledActivationAccessible::item() const {
    // The unchecked cast holds because the constructor takes nothing but a
    // ScheduledActivationView.
    return static_cast<ScheduledActivationView*>(widget());
}

QAccessible::State ScheduledActivationAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = item()->isSelected();
    // Qt derives this from the focus policy, which is NoFocus on items, though keyboard handling
    // does focus them.
    state.focusable = true;
    return state;
}

QStringList ScheduledActivationAccessible::actionNames() const {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void ScheduledActivationAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction()) item()->accessibilityPerformPress();
    else QAccessibleWidget::doAction(actionName);
}

void ScheduledActivationAccessible::install() {
    static std::once_flag once;
    // Each item's constructor gets here; null from the factory leaves other objects to Qt's
    // remaining factories.
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* item = qobject_cast<ScheduledActivationView*>(object)) return new ScheduledActivationAccessible(item);
            return nullptr;
        });
    });
}

}  // namespace kestovar::ui
