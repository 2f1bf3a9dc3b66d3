/*
 * Gives registered top-level widget classes an accessible interface with the Window role.
 * Registration installs one factory for the process and adds the class name to a shared set, which
 * the factory consults whenever Qt asks for an interface.
 */
#include "app/ui/frame/base/AccessibleWindowRole.h"

#include <QAccessibleWidget>
#include <QSet>
#include <QString>
#include <QWidget>
#include <mutex>

namespace kestovar::ui {
namespace {

QSet<QString>& windowClasses() {
    static QSet<QString> classes;
    return classes;
}

QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Null lets Qt go on to other factories and then to the base class's name. A registered widget
    // embedded in another one is no window and takes this path too.
    if (!widget || !widget->isWindow() || !windowClasses().contains(className)) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void registerAccessibleWindowClass(const QMetaObject& windowClass) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(&windowAccessible); });
    windowClasses().insert(QString::fromLatin1(windowClass.className()));
}

}  // namespace kestovar::ui
