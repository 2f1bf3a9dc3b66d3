#pragma once
// What a screen reader does to a control: one of the actions its accessible
// interface offers (AT-SPI's "Toggle" and "Press" are Qt's toggleAction and
// pressAction), never a click.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kestovar::ui::test {

// The actions the control offers; empty without an accessible interface.
inline QStringList accessibleActions(QObject* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (!accessible || !accessible->actionInterface()) return {};
    return accessible->actionInterface()->actionNames();
}

// Does `action` as a screen reader would; false when the control does not offer it.
inline bool doAccessibleAction(QObject* control, const QString& action) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (!accessible || !accessible->actionInterface()) return false;
    if (!accessible->actionInterface()->actionNames().contains(action)) return false;
    accessible->actionInterface()->doAction(action);
    return true;
}

}  // namespace kestovar::ui::test
