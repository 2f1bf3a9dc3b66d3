#pragma once
// What assistive technology sees of the on/off switch: a check box whose value
// is its state and whose press and toggle actions flip it as the user would.
#include <QAccessibleWidget>

namespace kestovar::ui {

class OSXSwitch;

class SwitchAccessible final : public QAccessibleWidget {
public:
    explicit SwitchAccessible(OSXSwitch* control);

    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // Makes QAccessible build this interface for every OSXSwitch; once per process.
    static void install();

private:
    OSXSwitch* control() const;
};

}  // namespace kestovar::ui
