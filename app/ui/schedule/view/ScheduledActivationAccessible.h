#pragma once
// What assistive technology sees of one period: a selectable item named by
// its profile and start, whose press action opens it as a double click does.
#include <QAccessibleWidget>

namespace kestovar::ui {

class ScheduledActivationView;

class ScheduledActivationAccessible final : public QAccessibleWidget {
public:
    explicit ScheduledActivationAccessible(ScheduledActivationView* item);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // Makes QAccessible build this interface for every item; once per process.
    static void install();

private:
    ScheduledActivationView* item() const;
};

}  // namespace kestovar::ui
