#pragma once
// A page with a widget, as the navigation container shows it. The page owns
// its widget; the container only borrows it while a slot shows the page.
#include <QPointer>
#include <QWidget>
#include <string>

#include "app/ui/frame/navigation/IdentifiableView.h"

namespace kestovar::ui {

class WidgetPage : public IdentifiableView {
public:
    // Takes ownership of `widget` (which must have no parent).
    WidgetPage(std::string viewId, QWidget* widget);
    ~WidgetPage() override;
    WidgetPage(const WidgetPage&) = delete;
    WidgetPage& operator=(const WidgetPage&) = delete;

    std::string viewId() const override { return viewId_; }
    QWidget* widget() const { return widget_.data(); }

private:
    std::string viewId_;
    QPointer<QWidget> widget_;
};

}  // namespace kestovar::ui
