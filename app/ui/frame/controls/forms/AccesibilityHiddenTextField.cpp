/*
 * Replaces the accessible interface of one text field class with one that reports nothing of use
 * to a screen reader. The first field constructed installs the factory, which then answers for
 * that class name.
 */
#include "app/ui/frame/controls/forms/AccesibilityHiddenTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace kestovar::ui {
namespace {

class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    // Empty for every kind of text asked for, so the value and description are withheld as well as
    // the name.
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
};

QAccessibleInterface* hiddenFieldFactory(const QString& className, QObject* object) {
    // Qt asks with the class name of the object and then of each base class, so this matches
    // before QLineEdit's own interface is considered, and for subclasses too.
    if (className == QLatin1String(AccesibilityHiddenTextField::staticMetaObject.className()) && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

AccesibilityHiddenTextField::AccesibilityHiddenTextField(QWidget* parent) : QLineEdit(parent) {
    // A static local is initialised once, so further fields do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFieldFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace kestovar::ui
